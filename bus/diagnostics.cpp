/*
 * Writes the tool's one-line reasons to standard error and keeps in run_state.said a record of
 * those already given. said_first and said_changed note a reason while answering whether it is
 * due, so a caller that gets true must print it. The diag_ calls print without consulting the
 * record, except diag_say_once, which joins the two.
 */
#include "bus/diagnostics.h"

#include "bus/run_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

RunState::Sayings &said() { return run_state.said; }

// The entry about `what` with `detail`, or nullptr.
RunState::Sayings::Entry *entry(Said what, int detail) {
  for (int k = 0; k < said().count; k++)
    if (said().entries[k].what == what && said().entries[k].detail == detail) return &said().entries[k];
  return nullptr;
}

// Notes (what, detail) where there is room.
void note(Said what, int detail) {
  // A full table drops the pair, so said_first keeps answering true and the reason is repeated.
  if (said().count < RunState::Sayings::ROOM) said().entries[said().count++] = {what, detail};
}

void start_line(bool in_order) {
  if (in_order) fflush(stdout);
  fputs("tarnlet: ", stderr);
}

void say(bool in_order, const char *text) {
  start_line(in_order);
  fputs(text, stderr);
  fputc('\n', stderr);
}

void sayv(bool in_order, const char *format, va_list args) {
  start_line(in_order);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}

}  // namespace

bool said_first(Said what, int detail) {
  if (entry(what, detail)) return false;
  note(what, detail);
  return true;
}

bool said_already(Said what, int detail) { return entry(what, detail) != nullptr; }

bool said_changed(Said what, int detail) {
  if (entry(what, detail)) return false;
  // Only the latest detail is kept: details 1, 2, 1 answer true three times, where said_first
  // would refuse the last.
  said_forget(what);
  note(what, detail);
  return true;
}

bool said_first(Said what, const char *text) {
  RunState::Sayings &s = said();
  for (int k = 0; k < s.text_count; k++)
    if (strcmp(s.texts[k], text) == 0 && entry(what, k)) return false;
  // The slot number becomes the entry's detail. Room for both is checked before copying, so no
  // slot is spent without an entry.
  if (s.text_count < RunState::Sayings::TEXT_SLOTS && strlen(text) < size_t(RunState::Sayings::TEXT_ROOM) &&
      s.count < RunState::Sayings::ROOM) {
    strcpy(s.texts[s.text_count], text);
    note(what, s.text_count++);
  }
  return true;
}

void said_forget(Said what) {
  RunState::Sayings &s = said();
  int kept = 0;
  // Compacts in place, keeping the order. Text slots are not given back: a forgotten text said
  // again takes a new one.
  for (int k = 0; k < s.count; k++)
    if (s.entries[k].what != what) s.entries[kept++] = s.entries[k];
  s.count = kept;
}

void diag_say(const char *text) { say(false, text); }

void diag_say_in_order(const char *text) { say(true, text); }

void diag_sayf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  sayv(false, format, args);
  va_end(args);
}

void diag_sayf_in_order(const char *format, ...) {
  va_list args;
  va_start(args, format);
  sayv(true, format, args);
  va_end(args);
}

void diag_say_once(Said what, const char *text) {
  if (said_first(what, text)) diag_say_in_order(text);
}

ErrnoName diag_errno_name(int error) {
  ErrnoName n;
  const char *name = strerrorname_np(error);
  if (name) snprintf(n.text, sizeof n.text, "%s", name);
  else snprintf(n.text, sizeof n.text, "errno %d", error);
  return n;
}

void diag_errno(const char *object, int error, const char *advice) {
  start_line(false);
  fprintf(stderr, "%s: %s (%s)", object, strerror(error), diag_errno_name(error).text);
  if (advice) fprintf(stderr, "; %s", advice);
  fputc('\n', stderr);
}
