// --json and --metrics: standard output carries the document alone. While
// the command runs, everything the tool prints on standard output (its text
// lines, the failure lines of every layer, what `date` prints) goes to
// standard error instead, in order with what is written there directly; the
// document is collected on the side and printed at the end.
#pragma once

#include <cstddef>
#include <cstdio>

struct MachineOutput {
  int saved_stdout;  // the real standard output, or -1
  FILE *document;    // where the command writes its document
  char *buffer;
  size_t length;
};

// False, said on standard error, when the document cannot be collected (no
// memory).
bool machine_output_begin(MachineOutput *m);
// Gives standard output back and prints the document on it. The commands
// write their document only when they worked (the metrics always), so a
// failure leaves standard output empty.
void machine_output_end(MachineOutput *m);
