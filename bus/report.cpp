#include "bus/report.h"

#include <cstdio>
#include <cstring>

namespace {

unsigned said = 0;

}  // namespace

void bus_report_errno(const char *object, int error, const char *advice) {
  const char *name = strerrorname_np(error);
  if (name) fprintf(stderr, "tarnlet: %s: %s (%s)", object, strerror(error), name);
  else fprintf(stderr, "tarnlet: %s: %s (errno %d)", object, strerror(error), error);
  if (advice) fprintf(stderr, "; %s", advice);
  fputc('\n', stderr);
}

void bus_report_errno_once(unsigned key, const char *object, int error, const char *advice) {
  if (said & key) return;
  said |= key;
  bus_report_errno(object, error, advice);
}

void bus_report_once(unsigned key, const char *text) {
  if (said & key) return;
  said |= key;
  fprintf(stderr, "tarnlet: %s\n", text);
}

void bus_report_reset() { said = 0; }
