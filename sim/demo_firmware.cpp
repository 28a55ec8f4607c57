// Writes a firmware image for the simulated board, for the demo: DEMO_PAGES
// records, each three header bytes and 64 bytes of made-up code. The tool
// hands the header bytes to the bootloader as they are, and the simulated
// bootloader keeps a page under each header: the records are numbered
// 00 00 00, 00 00 01, and on. The same file every time.
//   tarnlet-demo-firmware FILE
#include "maintenance/firmware.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// 4 KiB: a small application.
constexpr int DEMO_PAGES = 64;
static_assert(DEMO_PAGES <= FIRMWARE_MAX_RECORDS);

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  FILE *out = fopen(argv[1], "wb");
  if (!out) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], strerror(errno));
    return 1;
  }
  uint32_t x = 0x2545F491;  // xorshift32: any seed but 0
  for (int page = 0; page < DEMO_PAGES; page++) {
    uint8_t record[FIRMWARE_RECORD_SIZE];
    record[0] = uint8_t(page >> 16);
    record[1] = uint8_t(page >> 8);
    record[2] = uint8_t(page);
    for (int i = 0; i < BL_PAGE_SIZE; i++) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      record[3 + i] = uint8_t(x >> 24);
    }
    fwrite(record, 1, sizeof record, out);
  }
  const bool written = fflush(out) == 0 && !ferror(out);
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], strerror(errno));
    remove(argv[1]);
    return 1;
  }
  return 0;
}
