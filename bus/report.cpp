#include "bus/report.h"

#include <cstdio>
#include <cstring>

namespace {

unsigned said = 0;

// The texts said by bus_report_once_text; past the last slot a text is said
// again each time rather than lost.
constexpr int TEXT_SLOTS = 8;
constexpr int TEXT_ROOM = 192;
char said_texts[TEXT_SLOTS][TEXT_ROOM];
int said_text_count = 0;

// True the first time a run asks for `key`.
bool first_time(unsigned key) {
  if (said & key) return false;
  said |= key;
  return true;
}

}  // namespace

void bus_report_errno(const char *object, int error, const char *advice) {
  const char *name = strerrorname_np(error);
  if (name) fprintf(stderr, "tarnlet: %s: %s (%s)", object, strerror(error), name);
  else fprintf(stderr, "tarnlet: %s: %s (errno %d)", object, strerror(error), error);
  if (advice) fprintf(stderr, "; %s", advice);
  fputc('\n', stderr);
}

void bus_report_errno_once(unsigned key, const char *object, int error, const char *advice) {
  if (!first_time(key)) return;
  bus_report_errno(object, error, advice);
}

void bus_report_once(unsigned key, const char *text) {
  if (!first_time(key)) return;
  fprintf(stderr, "tarnlet: %s\n", text);
}

void bus_report_once_text(const char *text) {
  for (int k = 0; k < said_text_count; k++)
    if (strcmp(said_texts[k], text) == 0) return;
  if (said_text_count < TEXT_SLOTS && strlen(text) < TEXT_ROOM)
    strcpy(said_texts[said_text_count++], text);
  fprintf(stderr, "tarnlet: %s\n", text);
}

void bus_report_reset() {
  said = 0;
  said_text_count = 0;
}
