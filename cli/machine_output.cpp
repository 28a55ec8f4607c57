/*
 * Collects a document in a memory stream, then prints it whole and frees the buffer.
 */
#include "cli/machine_output.h"

#include <cstdlib>

bool machine_output_begin(MachineOutput *m) {
  m->buffer = nullptr;
  m->length = 0;
  m->document = open_memstream(&m->buffer, &m->length);
  if (!m->document) {
    fputs("tarnlet: no memory for the document\n", stderr);
    return false;
  }
  return true;
}

void machine_output_end(MachineOutput *m) {
  // Closing comes first because it brings buffer and length up to date.
  fclose(m->document);
  if (m->length > 0) {
    fwrite(m->buffer, 1, m->length, stdout);
    fflush(stdout);
  }
  free(m->buffer);
}
