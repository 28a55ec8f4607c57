// What the tool says on standard error, and what it says only once a run.
// Every layer writes its reasons through these calls, none writes a stream
// itself: a reason is one line, "tarnlet: WHAT: REASON (ENAME); HINT" where
// the system gave an errno, "tarnlet: TEXT" otherwise.
//
// Where standard output and standard error reach one file (a terminal, or
// --json, which prints the text on standard error), the order of the two
// depends on when standard output is flushed. A reason that explains a
// line already printed (a bare "Error: ..." line, a step of a command) is
// said "in order": what standard output holds goes out first. Any other
// reason goes out at once, ahead of a line still being printed, which
// stays whole.
#pragma once

// What a run says once, with its detail: an address, an errno, a cause.
enum class Said : unsigned char {
  NoWay,             // why the run has no way to the bus
  MemWithDriver,     // BSC1 driven beside the kernel's driver bound to it
  BoardAddress,      // how a board address outside 7 bits is taken
  Window,            // why the peripheral window did not open (the cause)
  AddressClaimed,    // a kernel driver has claimed this address
  KernelRtc,         // the kernel drives the RTC
  RtcFailure,        // why a transfer to the RTC failed (the errno)
  LockUnusable,      // a lock's file or semaphore that cannot be had
  UpdateInProgress,  // a firmware update holds the board
  BoardInUse,        // a firmware update met other runs on the board
  SequenceHeld,      // another run holds a sequence's lock
  NoAnswer,          // a board transfer that failed, and why
  NotApplication,    // what answered at the board's address instead
  FormerSettings,    // the settings file read under its former name
};

// True the first time a run asks about `what` with `detail`.
bool said_first(Said what, int detail = 0);
// Whether `what` with `detail` has been said (asking notes nothing).
bool said_already(Said what, int detail = 0);
// True when `detail` is not the one said last about `what` (a cause that
// changes is said again, the same one again and again is not).
bool said_changed(Said what, int detail);
// True the first time a run asks about `what` with this text; past the
// room for texts, every time (said again rather than lost).
bool said_first(Said what, const char *text);
// Forgets what was said about `what`: its cause has gone.
void said_forget(Said what);

// "tarnlet: TEXT".
void diag_say(const char *text);
__attribute__((format(printf, 1, 2))) void diag_sayf(const char *format, ...);
// The same after what standard output holds.
void diag_say_in_order(const char *text);
__attribute__((format(printf, 1, 2))) void diag_sayf_in_order(const char *format, ...);
// diag_say_in_order when said_first(what, text).
void diag_say_once(Said what, const char *text);
// "tarnlet: OBJECT: REASON (ENAME)", then "; ADVICE" when there is one.
void diag_errno(const char *object, int error, const char *advice);
// The errno's name, "EREMOTEIO", or "errno N" for a number without one.
struct ErrnoName {
  char text[24];
};
ErrnoName diag_errno_name(int error);
