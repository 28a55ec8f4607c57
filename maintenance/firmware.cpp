#include "maintenance/firmware.h"

#include "board/link.h"
#include "board/registers.h"
#include "bus/bus.h"
#include "bus/diagnostics.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

// On a 32-bit Pi fstat fails with EOVERFLOW on a file whose size or inode
// number does not fit in 32 bits; the build asks for the 64-bit interface.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

// The update's pauses: after the command that brings the board into its
// bootloader, after each page operation, and for the application to start
// after the bootloader's exit.
constexpr unsigned ENTER_BOOTLOADER_US = 100000;
constexpr unsigned PAGE_OPERATION_US = 10000;
constexpr unsigned APPLICATION_START_US = 3000000;

// The file as read and checked before the board is touched; both phases work
// from it, so a file changed during the update changes nothing.
struct FirmwareImage {
  uint8_t records[FIRMWARE_MAX_RECORDS][FIRMWARE_RECORD_SIZE];
  int count;
  int64_t size;  // the file's size in bytes, against which progress counts
};

FirmwareImage image;

// One step of the update to `sink`, as it happens.
void tell(FirmwareSink sink, FirmwareStep step, int number = 0, const char *path = nullptr) {
  FirmwareProgress p;
  p.step = step;
  p.number = number;
  p.path = path;
  sink.tell(p, sink.context);
}

const char *const UNTOUCHED = "the board was not touched";

// The header's three bytes as one number, to order records by.
uint32_t header_of(const uint8_t *record) {
  return uint32_t(record[0]) << 16 | uint32_t(record[1]) << 8 | record[2];
}

// The first record in file order whose header an earlier record has, with
// other page data: its index, and in *before that earlier record's; -1 when
// there is none. The bootloader would store both pages under one header, and
// the later would overwrite the earlier, so that one of them fails to
// verify, or neither does where the header means nothing to it.
int header_repeated_with_other_data(int *before) {
  static uint16_t order[FIRMWARE_MAX_RECORDS];
  static_assert(FIRMWARE_MAX_RECORDS - 1 <= UINT16_MAX);
  for (int k = 0; k < image.count; k++) order[k] = uint16_t(k);
  // By header, and in file order among records of one header.
  std::sort(order, order + image.count, [](uint16_t a, uint16_t b) {
    const uint32_t ha = header_of(image.records[a]), hb = header_of(image.records[b]);
    return ha != hb ? ha < hb : a < b;
  });
  int found = -1;
  for (int start = 0, end = 0; start < image.count; start = end) {
    const uint32_t header = header_of(image.records[order[start]]);
    for (end = start + 1; end < image.count && header_of(image.records[order[end]]) == header; end++) {
      const int k = order[end];
      if ((found < 0 || k < found) &&
          memcmp(image.records[order[start]] + 3, image.records[k] + 3, BL_PAGE_SIZE) != 0) {
        found = k;
        *before = order[start];
      }
    }
  }
  return found;
}

// Reads the whole file into `image`: a regular file holding at least one
// whole record and no more than FIRMWARE_MAX_RECORDS, with no header given
// to two records with different data. Prints why not.
bool load_firmware(const char *path, FirmwareSink sink) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // before the check below could refuse it. It changes nothing for a
  // regular file.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    tell(sink, FirmwareStep::CannotOpen, error, path);
    diag_errno(path, error, UNTOUCHED);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    tell(sink, FirmwareStep::NotRegularFile, 0, path);
    diag_sayf("%s: not a regular file, which a firmware file must be (%s)", path, UNTOUCHED);
    close(fd);
    return false;
  }
  const int64_t size = st.st_size;
  if (size < FIRMWARE_RECORD_SIZE) {
    tell(sink, FirmwareStep::NoWholeRecord, 0, path);
    diag_sayf("%s: %" PRId64 " bytes, less than one %d-byte record (%s)", path, size,
              FIRMWARE_RECORD_SIZE, UNTOUCHED);
    close(fd);
    return false;
  }
  // Refused from its size alone: such a file is never read.
  if (size / FIRMWARE_RECORD_SIZE > FIRMWARE_MAX_RECORDS) {
    diag_sayf("%s: %" PRId64 " records, more than the %d a firmware file may hold (%s)", path,
              size / FIRMWARE_RECORD_SIZE, FIRMWARE_MAX_RECORDS, UNTOUCHED);
    close(fd);
    return false;
  }
  image.count = int(size / FIRMWARE_RECORD_SIZE);
  image.size = size;
  const size_t wanted = size_t(image.count) * FIRMWARE_RECORD_SIZE;
  uint8_t *bytes = &image.records[0][0];
  size_t got = 0;
  while (got < wanted) {
    ssize_t n = read(fd, bytes + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      diag_sayf("%s: cannot read the firmware file: %s (%s)", path,
                n < 0 ? strerror(errno) : "it became shorter while it was read", UNTOUCHED);
      close(fd);
      return false;
    }
    got += size_t(n);
  }
  close(fd);

  int before = -1;
  const int k = header_repeated_with_other_data(&before);
  if (k >= 0) {
    const uint8_t *r = image.records[k];
    diag_sayf("%s: records %d and %d name the same page (page header %02x %02x %02x) "
              "with different data (%s)",
              path, before + 1, k + 1, r[0], r[1], r[2], UNTOUCHED);
    return false;
  }
  if (size % FIRMWARE_RECORD_SIZE != 0)
    diag_sayf("%s: %" PRId64 " bytes after the last whole %d-byte record (ignored)", path,
              size % FIRMWARE_RECORD_SIZE, FIRMWARE_RECORD_SIZE);
  return true;
}

// The record's page address: header bytes 1, 2, then 0, as the bootloader
// takes them.
Status write_page_address(const uint8_t *record) {
  Status r = board_write(BL_REG_HDR1, record[1]);
  r |= board_write(BL_REG_HDR2, record[2]);
  r |= board_write(BL_REG_HDR0, record[0]);
  return r;
}

// Which record failed, in which phase, and why.
void report_record(const char *phase, int k, const char *reason, const char *hint) {
  const uint8_t *record = image.records[k];
  diag_sayf("-fw_update: %s record %d of %d (page header %02x %02x %02x): %s (%s)",
            phase, k + 1, image.count, record[0], record[1], record[2], reason, hint);
}

const char *const BUS_FAILED = "a bus transfer to the bootloader failed";
const char *const RETRY_HINT = "the board stays in its bootloader: run the update again";

// The figure after `records` whole records of a phase: their bytes against
// the file's size, in 64 bits (a 32-bit long would overflow from about
// 21 MB on).
void show_progress(FirmwareSink sink, int records) {
  const int64_t done = int64_t(records) * FIRMWARE_RECORD_SIZE;
  tell(sink, FirmwareStep::Progress, int(done * 100 / image.size));
}

// Writes, verifies and starts the firmware in `image` on a board that
// answers in its bootloader or has just been told to enter it.
Status flash_firmware(FirmwareSink sink) {
  if (!board_answers(BoardMode::Bootloader)) {
    tell(sink, FirmwareStep::NoBootloader);
    return Status::Failed;
  }

  tell(sink, FirmwareStep::Writing);
  for (int k = 0; k < image.count; k++) {
    const uint8_t *record = image.records[k];
    Status r = write_page_address(record);
    for (int i = 0; i < BL_PAGE_SIZE; i++) r |= board_write(BL_REG_PAGE + i, record[3 + i]);
    r |= board_write(BL_REG_CONTROL, BL_WRITE_PAGE);
    if (failed(r)) {
      tell(sink, FirmwareStep::BusFailed);
      report_record("writing", k, BUS_FAILED, RETRY_HINT);
      return Status::Failed;
    }
    platform_usleep(PAGE_OPERATION_US);
    show_progress(sink, k + 1);
  }

  tell(sink, FirmwareStep::Verifying);
  for (int k = 0; k < image.count; k++) {
    const uint8_t *record = image.records[k];
    Status r = write_page_address(record);
    r |= board_write(BL_REG_CONTROL, BL_READ_PAGE);
    platform_usleep(PAGE_OPERATION_US);
    uint8_t page[BL_PAGE_SIZE] = {};
    r |= board_read(BL_REG_PAGE, BL_PAGE_SIZE, page, BoardMode::Bootloader);
    if (failed(r)) {
      tell(sink, FirmwareStep::BusFailed);
      report_record("verifying", k, BUS_FAILED, RETRY_HINT);
      return Status::Failed;
    }
    if (memcmp(page, record + 3, BL_PAGE_SIZE) != 0) {
      tell(sink, FirmwareStep::VerificationFailed);
      report_record("verifying", k, "the page read back differs from the file", RETRY_HINT);
      return Status::Failed;
    }
    show_progress(sink, k + 1);
  }

  tell(sink, FirmwareStep::Complete);
  if (failed(board_write(BL_REG_CONTROL, BL_EXIT))) {
    tell(sink, FirmwareStep::ExitFailed);
    return Status::Failed;
  }
  tell(sink, FirmwareStep::Connecting);
  platform_usleep(APPLICATION_START_US);
  uint8_t rev = 0;
  if (failed(board_read(REG_FW_REV, 1, &rev, BoardMode::Application))) {
    tell(sink, FirmwareStep::RevisionUnread);
    return Status::Failed;
  }
  tell(sink, FirmwareStep::Started, rev);
  return Status::Ok;
}

// At address 0 every transfer is a general call, which every device on the
// bus that honours general calls takes as its own. The bootloader's first
// write of each page is to register 6: on the wire the general call's
// second byte 0x06, the I2C software reset ("reset and write the
// programmable part of the address").
void warn_about_general_call() {
  if ((board_address() & BUS_ADDRESS_MASK) != 0) return;
  diag_sayf("-fw_update at address 0x00: every page's write to bootloader register %d "
            "goes out as the general call 0x%02x, the I2C software reset that other devices on the "
            "bus act on (move the board off address 0 first: tarnlet -i2c_change_addr NEW, then "
            "-i2c_addr NEW -fw_update FILE)",
            BL_REG_HDR1, BL_REG_HDR1);
}

}  // namespace

Status firmware_update(const char *path, FirmwareSink sink) {
  tell(sink, FirmwareStep::Starting);
  // The board takes any write in its bootloader as page data: no other
  // run reaches it from here until the application has started.
  if (!load_firmware(path, sink) || failed(bus_board_hold_begin())) {
    tell(sink, FirmwareStep::NotStarted);
    return Status::Failed;
  }
  warn_about_general_call();
  Status status = Status::Ok;
  if (board_answers(BoardMode::Application)) {
    status = board_command(CMD_ENTER_BOOTLOADER);
    if (succeeded(status)) platform_usleep(ENTER_BOOTLOADER_US);
  } else {
    status = status_of(board_answers(BoardMode::Bootloader));
  }
  if (succeeded(status)) status = flash_firmware(sink);
  bus_board_hold_end();
  if (failed(status)) tell(sink, FirmwareStep::Failed);
  return status;
}

// The longest firmware_update holds the board: the entry into the
// bootloader, flash_firmware for FIRMWARE_MAX_RECORDS records, and the
// application's start. Each record is written (its three header bytes, its
// page's bytes and the control byte: a board write each) and verified (the
// header, the control byte, and the page's read, which pauses between its
// pointer and its data), with a page operation in each phase. Every board
// transaction ends with the board link's pause, and each is counted as long
// again as that pause for its transfers (a write of three bytes at 400 kHz
// takes about 0.1 ms, the page's read about 1.5 ms over its two pauses).
int64_t firmware_hold_bound_us() {
  constexpr int64_t writing_pauses = 3 + BL_PAGE_SIZE + 1;
  constexpr int64_t verifying_pauses = 3 + 1 + 2;
  constexpr int64_t record_us = 2 * (writing_pauses + verifying_pauses) * int64_t(BOARD_SETTLE_US) +
                                2 * int64_t(PAGE_OPERATION_US);
  return int64_t(ENTER_BOOTLOADER_US) + int64_t(FIRMWARE_MAX_RECORDS) * record_us +
         int64_t(APPLICATION_START_US);
}
