#include "bus/peripheral_window.h"

#include "bus/bcm2835.h"
#include "platform/platform.h"

#include <cerrno>

PeripheralWindow peripheral_window;

namespace {

// Every SoC whose GPIO and BSC1 sit at these offsets (BCM2835 to BCM2711)
// puts its peripherals at this bus address in the first ranges entry. A Pi 5
// does not: its header pins belong to the RP1 chip.
constexpr uint32_t SOC_CHILD_BUS_ADDRESS = 0x7e000000;
// The BCM2712's first ranges entry starts here; its device tree says so too
// (where its soc node is not at /proc/device-tree/soc, only that tells).
constexpr uint32_t BCM2712_CHILD_BUS_ADDRESS = 0x7c000000;
const char *const BCM2712_COMPATIBLE = "brcm,bcm2712";

// The ranges entry is read whole, in one call: its first four words. A
// short file leaves the words past its end unread.
constexpr size_t RANGES_BYTES = 16;

struct RangesWords {
  uint8_t bytes[RANGES_BYTES];
  size_t count;  // how many bytes were read
};

bool read_be32(const RangesWords &r, size_t offset, uint32_t *out) {
  if (r.count < offset + 4) return false;
  const uint8_t *b = r.bytes + offset;
  *out = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return true;
}

bool read_ranges_words(RangesWords *r) {
  PlatformFile *file = platform_ranges_open();
  if (!file) return false;
  r->count = platform_file_read_at(file, 0, r->bytes, RANGES_BYTES);
  platform_file_close(file);
  return true;
}

bool mapped() {
  return peripheral_window.mapping != nullptr && peripheral_window.mapping != PLATFORM_MAP_FAILED;
}

// Reads base and length from the device tree. A parent address of two words
// (BCM2711) shows as a zero word at byte 4 and moves everything on by four.
// False when the ranges are not those of a supported SoC.
bool read_ranges() {
  RangesWords r;
  if (!read_ranges_words(&r)) return true;  // base and length keep their values
  PeripheralWindow &w = peripheral_window;
  uint32_t child = 0;
  bool supported = read_be32(r, 0, &child) && child == SOC_CHILD_BUS_ADDRESS;
  if (supported) {
    read_be32(r, 4, &w.base);
    if (w.base == 0) {
      w.two_cell_parent = true;
      read_be32(r, 8, &w.base);
      read_be32(r, 12, &w.length);
    } else {
      read_be32(r, 8, &w.length);
    }
  }
  return supported;
}

}  // namespace

Status peripheral_window_open() {
  PeripheralWindow &w = peripheral_window;
  Status failed = 1;
  int fd = -1;
  w.map_error = 0;
  // The window must hold both blocks; a shorter range would send register
  // accesses past the end of the mapping.
  if (read_ranges() && w.length >= BSC1_BLOCK_OFFSET + BSC_BLOCK_SIZE && platform_geteuid() == 0) {
    fd = platform_mem_open();
    if (fd >= 0) {
      void *m = platform_mem_map(fd, w.length, w.base);
      w.map_error = m == PLATFORM_MAP_FAILED ? errno : 0;
      if (m != PLATFORM_MAP_FAILED) {
        w.mapping = m;
        w.gpio = reinterpret_cast<volatile uint32_t *>(static_cast<char *>(m) + GPIO_BLOCK_OFFSET);
        w.bsc1 = reinterpret_cast<volatile uint32_t *>(static_cast<char *>(m) + BSC1_BLOCK_OFFSET);
        failed = 0;
      }
    }
  }
  if (fd >= 0) platform_mem_close(fd);  // the mapping stays valid
  if (failed) peripheral_window_close();
  return failed;
}

Soc soc_identify(uint32_t *bsc1_physical) {
  RangesWords r;
  uint32_t child = 0, base = 0;
  bool ranges = read_ranges_words(&r) && read_be32(r, 0, &child);
  if (!ranges || child != SOC_CHILD_BUS_ADDRESS)
    return child == BCM2712_CHILD_BUS_ADDRESS || platform_dt_compatible(BCM2712_COMPATIBLE) ? Soc::Rp1
                                                                                          : Soc::Unknown;
  if (!read_be32(r, 4, &base)) return Soc::Unknown;
  // A two-word parent address: its low word follows.
  if (base == 0 && !read_be32(r, 8, &base)) return Soc::Unknown;
  *bsc1_physical = base + BSC1_BLOCK_OFFSET;
  return Soc::Bsc1;
}

void peripheral_window_close() {
  PeripheralWindow &w = peripheral_window;
  if (mapped()) platform_mem_unmap(w.mapping, w.length);
  w.mapping = nullptr;
  w.gpio = nullptr;
  w.bsc1 = nullptr;
}

void peripheral_window_reset() {
  peripheral_window_close();
  peripheral_window = PeripheralWindow{};
}

uint32_t reg_read32(volatile uint32_t *block, uint32_t offset) {
  return platform_mmio_read32(block + offset / 4);
}

void reg_write32(volatile uint32_t *block, uint32_t offset, uint32_t value) {
  platform_mmio_write32(block + offset / 4, value);
}

void reg_set_bits(volatile uint32_t *block, uint32_t offset, uint32_t value, uint32_t mask) {
  reg_write32(block, offset, (reg_read32(block, offset) & ~mask) | (value & mask));
}

void gpio_set_function(uint8_t pin, uint8_t function) {
  uint32_t offset = GPIO_GPFSEL0 + 4u * (pin / 10);
  unsigned shift = 3u * (pin % 10);
  reg_set_bits(peripheral_window.gpio, offset, uint32_t(function) << shift, 7u << shift);
}
