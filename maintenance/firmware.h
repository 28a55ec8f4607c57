// Rewriting the board's application firmware through its bootloader.
#pragma once

#include "board/registers.h"
#include "bus/status.h"

#include <cstdint>

// A record of the firmware file: three header bytes that name the page, then
// the page.
constexpr int FIRMWARE_RECORD_SIZE = 3 + BL_PAGE_SIZE;
// A file holds at most one record for each page the board has.
constexpr int FIRMWARE_MAX_RECORDS = BL_FLASH_PAGES;

// The update's pauses: after the command that brings the board into its
// bootloader, after each page operation, and for the application to start
// after the bootloader's exit.
extern const unsigned FIRMWARE_ENTER_BOOTLOADER_US;
extern const unsigned FIRMWARE_PAGE_OPERATION_US;
extern const unsigned FIRMWARE_APPLICATION_START_US;

// The header that names flash page `page` (0 to BL_FLASH_PAGES - 1).
inline void firmware_page_header(int page, uint8_t *header) {
  header[0] = BL_HDR0_FLASH;
  header[1] = uint8_t(page >> 8);
  header[2] = uint8_t(page);
}

// The flash page a record's header names, or -1 when the board has no such
// page.
inline int firmware_header_page(const uint8_t *header) {
  const int page = header[1] << 8 | header[2];
  return header[0] == BL_HDR0_FLASH && page < BL_FLASH_PAGES ? page : -1;
}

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
