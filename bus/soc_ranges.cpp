#include "bus/soc_ranges.h"

#include "bus/bcm2835.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstddef>

namespace {

// Every SoC whose GPIO and BSC1 sit at these offsets (BCM2835 to BCM2711)
// puts its peripherals at SOC_CHILD_BUS_ADDRESS in the first ranges entry. A
// Pi 5 does not: its header pins belong to the RP1 chip.
constexpr uint32_t PI5_CHILD_BUS_ADDRESS = 0x7c000000;
// A Pi 5's device tree names its SoC; where its soc node is not at
// /proc/device-tree/soc, only that tells.
const char *const PI5_COMPATIBLE = "brcm,bcm2712";

// The entry is read whole, in one call: its first four words. A short file
// leaves the words past its end unread.
constexpr size_t RANGES_WORDS = 4;

struct Words {
  uint8_t bytes[RANGES_WORDS * 4];
  size_t count;  // how many bytes were read

  // Big-endian word k; false when the file ends before it.
  bool at(size_t k, uint32_t *out) const {
    if (count < 4 * k + 4) return false;
    const uint8_t *b = bytes + 4 * k;
    *out = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
  }
};

// A non-zero word 1 that is not page-aligned cannot be a physical base: it
// is the high word of a two-word parent address, a Pi 4 booted with its
// peripherals above 4 GiB, which the one-word reading would take as a base
// of a few bytes.
SocRanges decode(const Words &w) {
  SocRanges r;
  if (!w.at(0, &r.child)) {
    r.layout = RangesLayout::Empty;
    return r;
  }
  if (r.child != SOC_CHILD_BUS_ADDRESS) {
    r.layout = r.child == PI5_CHILD_BUS_ADDRESS ? RangesLayout::Pi5 : RangesLayout::OtherSoc;
    return r;
  }
  uint32_t parent = 0;
  bool has_parent = w.at(1, &parent);
  r.two_cell = parent == 0;
  size_t base_word = r.two_cell ? 2 : 1;
  r.has_base = w.at(base_word, &r.base);
  w.at(base_word + 1, &r.length);
  if (has_parent && parent % PERIPHERAL_PAGE_SIZE != 0)
    r.layout = RangesLayout::HighPeripheral;
  // Every SoC's peripherals start on a page; a base inside a page would put
  // the blocks' registers across the ends of the pages mapped for them.
  else if (r.base % PERIPHERAL_PAGE_SIZE != 0)
    r.layout = RangesLayout::Unaligned;
  else
    r.layout = RangesLayout::Peripherals;
  return r;
}

}  // namespace

SocRanges soc_ranges_read() {
  errno = 0;
  PlatformFile *file = platform_ranges_open();
  if (!file) {
    SocRanges r;
    r.missing_errno = errno != 0 ? errno : ENOENT;
    return r;
  }
  Words w;
  w.count = platform_file_read_at(file, 0, w.bytes, sizeof w.bytes);
  platform_file_close(file);
  return decode(w);
}

Soc soc_identify(uint32_t *bsc1_physical) {
  SocRanges r = soc_ranges_read();
  bool bcm283x = r.layout != RangesLayout::Missing && r.layout != RangesLayout::Empty &&
                 r.child == SOC_CHILD_BUS_ADDRESS;
  if (!bcm283x)
    return r.child == PI5_CHILD_BUS_ADDRESS || platform_dt_compatible(PI5_COMPATIBLE) ? Soc::Rp1 : Soc::Unknown;
  if (!r.has_base) return Soc::Unknown;
  *bsc1_physical = r.base + BSC1_BLOCK_OFFSET;
  return Soc::Bsc1;
}
