#include "bus/peripheral_window.h"

#include "bus/bcm2835.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

PeripheralWindow peripheral_window;

namespace {

// Every SoC whose GPIO and BSC1 sit at these offsets (BCM2835 to BCM2711)
// puts its peripherals at this bus address in the first ranges entry. A Pi 5
// does not: its header pins belong to the RP1 chip.
constexpr uint32_t PI5_CHILD_BUS_ADDRESS = 0x7c000000;
// A Pi 5's device tree names its SoC; where its soc node is not at
// /proc/device-tree/soc, only that tells.
const char *const PI5_COMPATIBLE = "brcm,bcm2712";

// The ranges entry is read whole, in one call: its first four words. A
// short file leaves the words past its end unread.
constexpr size_t RANGES_BYTES = 16;

// Both blocks must lie inside the range; a shorter range would put their
// pages on memory that is not the peripherals'.
constexpr uint32_t RANGE_NEEDED = BSC1_BLOCK_OFFSET + BSC_BLOCK_SIZE;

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

bool mapped(void *page) { return page != nullptr && page != PLATFORM_MAP_FAILED; }

// Why the window did not open. Each cause is said once on standard error
// until the window opens again, so that a scan of the whole bus on a machine
// where nothing can be mapped says it once, not at every probe.
enum class WindowFault { None, NoRanges, Pi5, OtherSoc, HighPeripheral, Unaligned, ShortRange, NotRoot, MemOpen, MemMap };
WindowFault last_said = WindowFault::None;

__attribute__((format(printf, 2, 3))) void say(WindowFault fault, const char *format, ...) {
  if (fault == last_said) return;
  last_said = fault;
  fflush(stdout);  // the bare line and its reason in the order they happened
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// What the ranges file says about the SoC.
enum class Ranges { Read, Missing, Empty, Pi5, OtherSoc, HighPeripheral, Unaligned };

// Reads base and length from the device tree. A parent address of two words
// (BCM2711) shows as a zero word at byte 4 and moves everything on by four.
// A non-zero word at byte 4 that is not page-aligned cannot be a physical
// base: it is the high word of a two-word parent address, a Pi 4 booted
// with its peripherals above 4 GiB, which the one-word reading would take
// as a base of a few bytes. Only a layout that was read updates base and
// length; a missing file leaves them as they were.
// The ranges entry's first words; false with the errno when there is no file.
bool read_ranges_words(RangesWords *r, int *missing_errno) {
  errno = 0;
  PlatformFile *file = platform_ranges_open();
  if (!file) {
    *missing_errno = errno != 0 ? errno : ENOENT;
    return false;
  }
  r->count = platform_file_read_at(file, 0, r->bytes, RANGES_BYTES);
  platform_file_close(file);
  return true;
}

Ranges read_ranges(uint32_t *word, int *missing_errno) {
  RangesWords r;
  if (!read_ranges_words(&r, missing_errno)) return Ranges::Missing;
  PeripheralWindow &w = peripheral_window;
  uint32_t child = 0;
  if (!read_be32(r, 0, &child)) return Ranges::Empty;
  if (child != SOC_CHILD_BUS_ADDRESS) {
    *word = child;
    return child == PI5_CHILD_BUS_ADDRESS ? Ranges::Pi5 : Ranges::OtherSoc;
  }
  uint32_t parent = 0;
  if (read_be32(r, 4, &parent) && parent % PERIPHERAL_PAGE_SIZE != 0) {
    *word = parent;
    return Ranges::HighPeripheral;
  }
  if (r.count >= 8) w.base = parent;
  if (w.base == 0) {
    w.two_cell_parent = true;
    read_be32(r, 8, &w.base);
    read_be32(r, 12, &w.length);
  } else {
    read_be32(r, 8, &w.length);
  }
  // Every SoC's peripherals start on a page; a base inside a page would put
  // the blocks' registers across the ends of the pages mapped for them.
  if (w.base % PERIPHERAL_PAGE_SIZE != 0) {
    *word = w.base;
    return Ranges::Unaligned;
  }
  return Ranges::Read;
}

// False, with its cause said, when the ranges are not those of a Pi whose
// BSC1 the tool can drive.
bool ranges_usable() {
  const PeripheralWindow &w = peripheral_window;
  uint32_t word = 0;
  int missing_errno = 0;
  bool empty = false;
  switch (read_ranges(&word, &missing_errno)) {
    case Ranges::Pi5:
      say(WindowFault::Pi5,
          "tarnlet: %s: a Raspberry Pi 5, whose header's I2C belongs to its RP1 chip: tarnlet drives "
          "the BSC1 controller of a Raspberry Pi 1 to 4 only (on a Pi 5 the bus is the kernel's "
          "/dev/i2c-1)\n",
          PLATFORM_RANGES_PATH);
      return false;
    case Ranges::OtherSoc:
      say(WindowFault::OtherSoc,
          "tarnlet: %s: peripherals at bus address 0x%08x, not 0x%08x: not a BCM2835 to BCM2711, "
          "this does not look like a Raspberry Pi 1 to 4\n",
          PLATFORM_RANGES_PATH, unsigned(word), unsigned(SOC_CHILD_BUS_ADDRESS));
      return false;
    case Ranges::HighPeripheral:
      say(WindowFault::HighPeripheral,
          "tarnlet: %s: a Raspberry Pi 4 in high-peripheral mode (peripherals above 4 GiB, high "
          "address word 0x%x): tarnlet cannot drive them there (boot without arm_peri_high=1 in "
          "config.txt)\n",
          PLATFORM_RANGES_PATH, unsigned(word));
      return false;
    case Ranges::Unaligned:
      say(WindowFault::Unaligned,
          "tarnlet: %s: a peripheral base 0x%08x that does not start a page: not a Raspberry Pi's "
          "device tree, check the one the Pi boots with\n",
          PLATFORM_RANGES_PATH, unsigned(word));
      return false;
    case Ranges::Empty:
      empty = true;
      break;
    case Ranges::Missing:
    case Ranges::Read:
      break;
  }
  uint64_t end = uint64_t(w.base) + RANGE_NEEDED;
  if (!empty && w.length >= RANGE_NEEDED && end <= uint64_t(UINT32_MAX) + 1) return true;
  if (missing_errno != 0)
    say(WindowFault::NoRanges,
        "tarnlet: %s: %s (no peripheral range in the device tree: this does not look like a "
        "Raspberry Pi)\n",
        PLATFORM_RANGES_PATH, strerror(missing_errno));
  else
    say(WindowFault::ShortRange,
        "tarnlet: %s: a short ranges entry (0x%x bytes at 0x%08x) that does not hold BSC1 at "
        "+0x%x: check the device tree the Pi boots with\n",
        PLATFORM_RANGES_PATH, unsigned(w.length), unsigned(w.base), unsigned(BSC1_BLOCK_OFFSET));
  return false;
}

// Maps the page that holds the block at `offset` into the range; the
// block's registers, or nullptr with the cause said.
volatile uint32_t *map_block(int fd, uint32_t offset, void **page) {
  uint32_t physical = peripheral_window.base + offset;
  uint32_t page_address = physical & ~(PERIPHERAL_PAGE_SIZE - 1);
  errno = 0;
  *page = platform_mem_map(fd, PERIPHERAL_PAGE_SIZE, page_address);
  if (*page != PLATFORM_MAP_FAILED)
    return reinterpret_cast<volatile uint32_t *>(static_cast<char *>(*page) + (physical - page_address));
  int e = errno;
  if (e == EPERM)
    peripheral_window.map_refused = true;  // said by the caller, if at all
  else
    say(WindowFault::MemMap, "tarnlet: %s: cannot map 0x%08x: %s\n", PLATFORM_MEM_PATH,
        unsigned(page_address), strerror(e != 0 ? e : EINVAL));
  *page = nullptr;
  return nullptr;
}

// Opens /dev/mem and maps both pages; false, with the cause said, when any
// step fails.
bool map_blocks() {
  PeripheralWindow &w = peripheral_window;
  if (platform_geteuid() != 0) {
    say(WindowFault::NotRoot, "tarnlet: %s: Permission denied (run tarnlet as root)\n", PLATFORM_MEM_PATH);
    return false;
  }
  errno = 0;
  int fd = platform_mem_open();
  if (fd < 0) {
    int e = errno != 0 ? errno : ENOENT;
    if (e == ENOENT)
      say(WindowFault::MemOpen, "tarnlet: %s: %s (this does not look like a Raspberry Pi)\n",
          PLATFORM_MEM_PATH, strerror(e));
    else
      say(WindowFault::MemOpen, "tarnlet: %s: %s\n", PLATFORM_MEM_PATH, strerror(e));
    return false;
  }
  w.gpio = map_block(fd, GPIO_BLOCK_OFFSET, &w.gpio_page);
  if (w.gpio) w.bsc1 = map_block(fd, BSC1_BLOCK_OFFSET, &w.bsc1_page);
  platform_mem_close(fd);  // the mappings stay valid
  return w.gpio && w.bsc1;
}

}  // namespace

// The device tree is checked before /dev/mem is opened: a layout the tool
// cannot drive is refused without touching the device.
Status peripheral_window_open() {
  peripheral_window.map_refused = false;
  if (!ranges_usable() || !map_blocks()) {
    peripheral_window_close();
    return 1;
  }
  last_said = WindowFault::None;
  return 0;
}

void peripheral_window_say_refused() {
  say(WindowFault::MemMap,
      "tarnlet: %s: %s (the kernel refuses to map registers that its drivers claim, the GPIO "
      "block among them: boot it with iomem=relaxed, or go through the kernel's I2C driver: "
      "dtparam=i2c_arm=on, then load i2c-dev)\n",
      PLATFORM_MEM_PATH, strerror(EPERM));
}

Soc soc_identify(uint32_t *bsc1_physical) {
  RangesWords r;
  int missing_errno = 0;
  uint32_t child = 0, base = 0;
  bool ranges = read_ranges_words(&r, &missing_errno) && read_be32(r, 0, &child);
  if (!ranges || child != SOC_CHILD_BUS_ADDRESS)
    return child == PI5_CHILD_BUS_ADDRESS || platform_dt_compatible(PI5_COMPATIBLE) ? Soc::Rp1 : Soc::Unknown;
  if (!read_be32(r, 4, &base)) return Soc::Unknown;
  // A two-word parent address: its low word follows.
  if (base == 0 && !read_be32(r, 8, &base)) return Soc::Unknown;
  *bsc1_physical = base + BSC1_BLOCK_OFFSET;
  return Soc::Bsc1;
}

void peripheral_window_close() {
  PeripheralWindow &w = peripheral_window;
  if (mapped(w.gpio_page)) platform_mem_unmap(w.gpio_page, PERIPHERAL_PAGE_SIZE);
  if (mapped(w.bsc1_page)) platform_mem_unmap(w.bsc1_page, PERIPHERAL_PAGE_SIZE);
  w.gpio_page = nullptr;
  w.bsc1_page = nullptr;
  w.gpio = nullptr;
  w.bsc1 = nullptr;
}

void peripheral_window_reset() {
  peripheral_window_close();
  peripheral_window_forget();
}

void peripheral_window_forget() {
  peripheral_window = PeripheralWindow{};
  last_said = WindowFault::None;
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
