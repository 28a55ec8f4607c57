// Preloaded into tarnlet-clock-synced by its test: adjtimex answers with the
// kernel state named in TARNLET_TEST_TIMEX ("TIME_OK", "TIME_INS",
// "TIME_ERROR", "UNSYNC" for STA_UNSYNC on TIME_OK, "EPERM" for a refused
// call), and a call that would change the clock aborts the program.
#include <sys/timex.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int adjtimex(struct timex *tx) {
  if (tx->modes != 0) abort();
  const char *state = getenv("TARNLET_TEST_TIMEX");
  if (!state) state = "";
  memset(tx, 0, sizeof *tx);
  if (strcmp(state, "TIME_OK") == 0) return TIME_OK;
  if (strcmp(state, "TIME_INS") == 0) {
    tx->status = STA_INS;
    return TIME_INS;
  }
  if (strcmp(state, "UNSYNC") == 0) {
    tx->status = STA_UNSYNC;
    return TIME_OK;
  }
  if (strcmp(state, "TIME_ERROR") == 0) {
    tx->status = STA_UNSYNC;
    return TIME_ERROR;
  }
  errno = EPERM;
  return -1;
}
