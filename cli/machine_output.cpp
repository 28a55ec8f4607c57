#include "cli/machine_output.h"

#include <cstdlib>
#include <unistd.h>

bool machine_output_begin(MachineOutput *m) {
  m->buffer = nullptr;
  m->length = 0;
  m->document = open_memstream(&m->buffer, &m->length);
  if (!m->document) {
    fputs("tarnlet: no memory for the document\n", stderr);
    return false;
  }
  fflush(stdout);
  m->saved_stdout = dup(STDOUT_FILENO);
  if (m->saved_stdout >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  // Line by line, as standard error is read.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

void machine_output_end(MachineOutput *m) {
  fflush(stdout);
  if (m->saved_stdout >= 0) {
    dup2(m->saved_stdout, STDOUT_FILENO);
    close(m->saved_stdout);
  }
  fclose(m->document);
  if (m->length > 0) {
    fwrite(m->buffer, 1, m->length, stdout);
    fflush(stdout);
  }
  free(m->buffer);
}
