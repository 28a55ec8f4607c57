// Rewriting the board's application firmware through its bootloader.
#pragma once

#include "board/registers.h"
#include "bus/status.h"

#include <cstdint>

// A record of the firmware file: three header bytes, which the bootloader
// alone interprets (they designate the page), then the page.
constexpr int FIRMWARE_RECORD_SIZE = 3 + BL_PAGE_SIZE;
// The most records a firmware file may hold: 1 MiB of pages, more than any
// board's firmware, and some hour in the bootloader at the transfers' pace.
// The build names it once, for the code and the manual page.
constexpr int FIRMWARE_MAX_RECORDS = TARNLET_FIRMWARE_MAX_RECORDS;
static_assert(int64_t(FIRMWARE_MAX_RECORDS) * BL_PAGE_SIZE == 1 << 20);

// The longest an update holds the board, in microseconds: a file of
// FIRMWARE_MAX_RECORDS records at the update's pace.
int64_t firmware_hold_bound_us();

// The steps of an update, told as they happen: the caller shows them.
enum class FirmwareStep {
  Starting,
  CannotOpen,      // number: the errno of the open
  NotRegularFile,
  NoWholeRecord,   // the file holds less than FIRMWARE_RECORD_SIZE bytes
  NoBootloader,    // no bootloader answered
  Writing,         // the write phase begins at 0%
  Verifying,       // the verify phase begins at 0%
  Progress,        // number: the phase's percent so far
  BusFailed,       // a transfer of a page failed (the record said on stderr)
  VerificationFailed,
  Complete,        // every page written and verified
  ExitFailed,      // the bootloader did not take its exit
  Connecting,      // waiting for the application to start
  RevisionUnread,  // the application's firmware revision could not be read
  Started,         // number: the application's firmware revision byte
  Failed,          // the update did not complete
  NotStarted,      // the update did not start: the board was not touched
};

struct FirmwareProgress {
  FirmwareStep step;
  int number;
  const char *path;  // the file, for the steps about it
};
// Where the steps go: `tell` with `context`.
struct FirmwareSink {
  void (*tell)(const FirmwareProgress &progress, void *context);
  void *context;
};

// Reads and checks the file at `path`, brings the board into its bootloader,
// writes and verifies every page and starts the application, holding the
// board against other runs meanwhile; each step goes to `sink`.
Status firmware_update(const char *path, FirmwareSink sink);
