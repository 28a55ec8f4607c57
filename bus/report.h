// The bus's reasons on standard error: what failed, the system's reason
// with its errno's name, and where it helps what to do.
#pragma once

// "tarnlet: OBJECT: REASON (ENAME)", then "; ADVICE" when there is one.
void bus_report_errno(const char *object, int error, const char *advice);
// The same, once a run for each `key` (a failure that every transaction of
// the run would meet again says so once).
void bus_report_errno_once(unsigned key, const char *object, int error, const char *advice);
// "tarnlet: TEXT", once a run for each `key`.
void bus_report_once(unsigned key, const char *text);
// "tarnlet: TEXT", once a run for each TEXT (the same failure of the same
// thing, met by every transfer of a command, says so once).
void bus_report_once_text(const char *text);
// Forgets what was said (a fresh process).
void bus_report_reset();

// The keys of the reports said once.
enum BusReportKey : unsigned {
  REPORT_WAY = 1u << 0,         // why this run has no way to the bus
  REPORT_MEM_WITH_DRIVER = 1u << 1,
  REPORT_BOARD_ADDRESS = 1u << 2,  // how a board address outside 7 bits is taken
};
