// --json and --metrics: standard output carries the document alone. The
// command writes it to a buffer on the side, and it is printed whole at the
// end; the command's text lines (its failure lines among them) go to
// standard error meanwhile, as the front end chooses (cli/cli.cpp).
#pragma once

#include <cstddef>
#include <cstdio>

struct MachineOutput {
  FILE *document;  // where the command writes its document
  char *buffer;
  size_t length;
};

// False, said on standard error, when the document cannot be collected (no
// memory).
bool machine_output_begin(MachineOutput *m);
// Prints the document on standard output. The commands write their document
// only when they worked (the metrics always), so a failure leaves standard
// output empty.
void machine_output_end(MachineOutput *m);
