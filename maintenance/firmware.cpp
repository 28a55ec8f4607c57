#include "maintenance/firmware.h"

#include "board/link.h"
#include "board/registers.h"
#include "bus/bus.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

// On a 32-bit Pi fstat fails with EOVERFLOW on a file whose size or inode
// number does not fit in 32 bits; the build asks for the 64-bit interface.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace {

// A record of the firmware file: three header bytes that name the page, then
// the page.
constexpr int RECORD_SIZE = 3 + BL_PAGE_SIZE;

constexpr unsigned ENTER_BOOTLOADER_US = 100000;
constexpr unsigned PAGE_OPERATION_US = 10000;
constexpr unsigned APPLICATION_START_US = 3000000;

const char *const RECOVERY_ADVICE =
    "Please use the -i2c_find command to locate the device or the firmware recovery procedure "
    "described in the user manual";

// Opens the firmware file and checks that it is a regular file holding at
// least one whole record; prints why not. The file is left at its start.
FILE *open_firmware(const char *path, long *size) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // before the check below could refuse it. It changes nothing for a
  // regular file.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    printf("ERR: Cannot open firmware file %s: %s\n", path, strerror(errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    printf("ERR: Firmware file %s is not a regular file\n", path);
    close(fd);
    return nullptr;
  }
  FILE *file = fdopen(fd, "rb");
  if (!file) {
    printf("ERR: Cannot open firmware file %s: %s\n", path, strerror(errno));
    close(fd);
    return nullptr;
  }
  long end = -1;
  if (fseek(file, 0, SEEK_END) == 0) end = ftell(file);
  if (end < 0 || fseek(file, 0, SEEK_SET) != 0) {
    printf("ERR: Cannot take the size of firmware file %s\n", path);
    fclose(file);
    return nullptr;
  }
  if (end < RECORD_SIZE) {
    printf("ERR: Firmware file %s holds no whole %d-byte record\n", path, RECORD_SIZE);
    fclose(file);
    return nullptr;
  }
  if (end % RECORD_SIZE != 0)
    fprintf(stderr, "tarnlet: %s: %ld bytes after the last whole %d-byte record (ignored)\n", path,
            end % RECORD_SIZE, RECORD_SIZE);
  *size = end;
  return file;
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
void report_record(const char *phase, long done, long size, const uint8_t *record,
                   const char *reason, const char *hint) {
  fprintf(stderr, "tarnlet: -fw_update: %s record %ld of %ld (page header %02x %02x %02x): %s (%s)\n",
          phase, done / RECORD_SIZE + 1, size / RECORD_SIZE, record[0], record[1], record[2], reason,
          hint);
}

const char *const BUS_FAILED = "a bus transfer to the bootloader failed";
const char *const RETRY_HINT = "the board stays in its bootloader: run the update again";

void show_progress(long done, long size) {
  printf("\b\b\b\b%3d%%", int(done * 100 / size));
  fflush(stdout);
}

// Writes, verifies and starts the firmware held in `file` (open, checked,
// `size` bytes long) on a board that answers in its bootloader or has just
// been told to enter it. Leaves the file open.
Status flash_firmware(FILE *file, long size) {
  if (!board_answers(BoardMode::Bootloader)) {
    puts("Error: Failed to connect to bootloader");
    return 1;
  }

  uint8_t record[RECORD_SIZE];
  long done = 0;
  printf("Writing \t %3d%%", 0);
  fflush(stdout);
  while (fread(record, 1, RECORD_SIZE, file) == size_t(RECORD_SIZE)) {
    Status r = write_page_address(record);
    for (int i = 0; i < BL_PAGE_SIZE; i++) r |= board_write(BL_REG_PAGE + i, record[3 + i]);
    r |= board_write(BL_REG_CONTROL, BL_WRITE_PAGE);
    if (r != 0) {
      puts("ERR: i2c access problem");
      report_record("writing", done, size, record, BUS_FAILED, RETRY_HINT);
      return 1;
    }
    platform_usleep(PAGE_OPERATION_US);
    done += RECORD_SIZE;
    show_progress(done, size);
  }

  done = 0;
  printf("\nVerifying \t %3d%%", 0);
  fflush(stdout);
  rewind(file);
  while (fread(record, 1, RECORD_SIZE, file) == size_t(RECORD_SIZE)) {
    Status r = write_page_address(record);
    r |= board_write(BL_REG_CONTROL, BL_READ_PAGE);
    platform_usleep(PAGE_OPERATION_US);
    uint8_t page[BL_PAGE_SIZE] = {};
    r |= board_read(BL_REG_PAGE, BL_PAGE_SIZE, page, BoardMode::Bootloader);
    if (r != 0) {
      puts("ERR: i2c access problem");
      report_record("verifying", done, size, record, BUS_FAILED, RETRY_HINT);
      return 1;
    }
    if (memcmp(page, record + 3, BL_PAGE_SIZE) != 0) {
      puts("ERR: Verification failed.");
      report_record("verifying", done, size, record, "the page read back differs from the file",
                    RETRY_HINT);
      return 1;
    }
    done += RECORD_SIZE;
    show_progress(done, size);
  }

  puts("\nFirmware update complete.");
  if (board_write(BL_REG_CONTROL, BL_EXIT) != 0) {
    puts("ERR: Failed to exit bootloader.");
    return 1;
  }
  puts("\nConnecting to device...");
  platform_usleep(APPLICATION_START_US);
  uint8_t rev = 0;
  if (board_read(REG_FW_REV, 1, &rev, BoardMode::Application) != 0) {
    puts("ERR: Failed to read f/w rev");
    puts(RECOVERY_ADVICE);
    return 1;
  }
  printf("Found device, f/w rev = %d.%d\n", rev_major(rev), rev_minor(rev));
  return 0;
}

}  // namespace

Status fw_update_command(const char *path) {
  puts("Starting F/W Update.");
  long size = 0;
  FILE *file = open_firmware(path, &size);
  Status status = file ? 0 : 1;
  // The board takes any write in its bootloader as page data: no other
  // run reaches it from here until the application has started.
  if (status == 0 && bus_board_hold_begin() != 0) {
    fclose(file);
    status = 1;
  } else if (status == 0) {
    if (board_answers(BoardMode::Application)) {
      status = board_command(CMD_ENTER_BOOTLOADER);
      if (status == 0) platform_usleep(ENTER_BOOTLOADER_US);
    } else {
      status = board_answers(BoardMode::Bootloader) ? 0 : 1;
    }
    if (status == 0) status = flash_firmware(file, size);
    fclose(file);
    bus_board_hold_end();
  }
  if (status != 0) {
    puts("Error : Failed to Update firmware");
    puts(RECOVERY_ADVICE);
  }
  return status;
}
