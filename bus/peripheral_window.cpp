#include "bus/peripheral_window.h"

#include "bus/bcm2835.h"
#include "bus/diagnostics.h"
#include "bus/run_state.h"
#include "bus/soc_ranges.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

PeripheralWindow &window() { return run_state.window; }

// Both blocks must lie inside the range; a shorter range would put their
// pages on memory that is not the peripherals'.
constexpr uint32_t RANGE_NEEDED = BSC1_BLOCK_OFFSET + BSC_BLOCK_SIZE;

bool mapped(void *page) { return page != nullptr && page != PLATFORM_MAP_FAILED; }

// Why the window did not open. Each cause is said once on standard error
// until the window opens again, so that a scan of the whole bus on a machine
// where nothing can be mapped says it once, not at every probe.
enum class WindowFault { NoRanges, Pi5, OtherSoc, HighPeripheral, Unaligned, ShortRange, NotRoot, MemOpen, MemMap };

__attribute__((format(printf, 2, 3))) void say(WindowFault fault, const char *format, ...) {
  if (!said_changed(Said::Window, int(fault))) return;
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  diag_say_in_order(text);
}

// Takes base and length from the device tree. Only a layout that was read
// updates them; a missing file leaves them as they were.
SocRanges read_ranges() {
  SocRanges r = soc_ranges_read();
  if (r.layout == RangesLayout::Peripherals || r.layout == RangesLayout::Unaligned) {
    PeripheralWindow &w = window();
    w.two_cell_parent = w.two_cell_parent || r.two_cell;
    w.base = r.base;
    w.length = r.length;
  }
  return r;
}

// False, with its cause said, when the ranges are not those of a Pi whose
// BSC1 the tool can drive.
bool ranges_usable() {
  const PeripheralWindow &w = window();
  SocRanges r = read_ranges();
  bool empty = false;
  switch (r.layout) {
    case RangesLayout::Pi5:
      say(WindowFault::Pi5,
          "%s: a Raspberry Pi 5, whose header's I2C belongs to its RP1 chip: tarnlet drives "
          "the BSC1 controller of a Raspberry Pi 1 to 4 only (on a Pi 5 the bus is the kernel's "
          "/dev/i2c-1)",
          PLATFORM_RANGES_PATH);
      return false;
    case RangesLayout::OtherSoc:
      say(WindowFault::OtherSoc,
          "%s: peripherals at bus address 0x%08x, not 0x%08x: not a BCM2835 to BCM2711, "
          "this does not look like a Raspberry Pi 1 to 4",
          PLATFORM_RANGES_PATH, unsigned(r.child), unsigned(SOC_CHILD_BUS_ADDRESS));
      return false;
    case RangesLayout::HighPeripheral:
      say(WindowFault::HighPeripheral,
          "%s: a Raspberry Pi 4 in high-peripheral mode (peripherals above 4 GiB, high "
          "address word 0x%x): tarnlet cannot drive them there (boot without arm_peri_high=1 in "
          "config.txt)",
          PLATFORM_RANGES_PATH, unsigned(r.base));
      return false;
    case RangesLayout::Unaligned:
      say(WindowFault::Unaligned,
          "%s: a peripheral base 0x%08x that does not start a page: not a Raspberry Pi's "
          "device tree, check the one the Pi boots with",
          PLATFORM_RANGES_PATH, unsigned(r.base));
      return false;
    case RangesLayout::Empty:
      empty = true;
      break;
    case RangesLayout::Missing:
    case RangesLayout::Peripherals:
      break;
  }
  uint64_t end = uint64_t(w.base) + RANGE_NEEDED;
  if (!empty && w.length >= RANGE_NEEDED && end <= uint64_t(UINT32_MAX) + 1) return true;
  if (r.missing_errno != 0)
    say(WindowFault::NoRanges,
        "%s: %s (no peripheral range in the device tree: this does not look like a "
        "Raspberry Pi)",
        PLATFORM_RANGES_PATH, strerror(r.missing_errno));
  else
    say(WindowFault::ShortRange,
        "%s: a short ranges entry (0x%x bytes at 0x%08x) that does not hold BSC1 at "
        "+0x%x: check the device tree the Pi boots with",
        PLATFORM_RANGES_PATH, unsigned(w.length), unsigned(w.base), unsigned(BSC1_BLOCK_OFFSET));
  return false;
}

// Maps the page that holds the block at `offset` into the range; the
// block's registers, or nullptr with the cause said, but for a mapping the
// kernel refuses: that sets *refused.
volatile uint32_t *map_block(int fd, uint32_t offset, void **page, bool *refused) {
  uint32_t physical = window().base + offset;
  uint32_t page_address = physical & ~(PERIPHERAL_PAGE_SIZE - 1);
  errno = 0;
  *page = platform_mem_map(fd, PERIPHERAL_PAGE_SIZE, page_address);
  if (*page != PLATFORM_MAP_FAILED)
    return reinterpret_cast<volatile uint32_t *>(static_cast<char *>(*page) + (physical - page_address));
  int e = errno;
  if (e == EPERM)
    *refused = true;  // said by the caller, if at all
  else
    say(WindowFault::MemMap, "%s: cannot map 0x%08x: %s", PLATFORM_MEM_PATH,
        unsigned(page_address), strerror(e != 0 ? e : EINVAL));
  *page = nullptr;
  return nullptr;
}

// Opens /dev/mem and maps both pages; Failed, with the cause said, or
// Refused when any step fails.
WindowOpen map_blocks() {
  PeripheralWindow &w = window();
  if (platform_geteuid() != 0) {
    say(WindowFault::NotRoot, "%s: Permission denied (run tarnlet as root)", PLATFORM_MEM_PATH);
    return WindowOpen::Failed;
  }
  errno = 0;
  int fd = platform_mem_open();
  if (fd < 0) {
    int e = errno != 0 ? errno : ENOENT;
    if (e == ENOENT)
      say(WindowFault::MemOpen, "%s: %s (this does not look like a Raspberry Pi)",
          PLATFORM_MEM_PATH, strerror(e));
    else
      say(WindowFault::MemOpen, "%s: %s", PLATFORM_MEM_PATH, strerror(e));
    return WindowOpen::Failed;
  }
  bool refused = false;
  w.gpio = map_block(fd, GPIO_BLOCK_OFFSET, &w.gpio_page, &refused);
  if (w.gpio) w.bsc1 = map_block(fd, BSC1_BLOCK_OFFSET, &w.bsc1_page, &refused);
  platform_mem_close(fd);  // the mappings stay valid
  if (w.gpio && w.bsc1) return WindowOpen::Opened;
  return refused ? WindowOpen::Refused : WindowOpen::Failed;
}

}  // namespace

// The device tree is checked before /dev/mem is opened: a layout the tool
// cannot drive is refused without touching the device.
WindowOpen peripheral_window_open() {
  WindowOpen result = ranges_usable() ? map_blocks() : WindowOpen::Failed;
  if (result != WindowOpen::Opened) {
    peripheral_window_close();
    return result;
  }
  said_forget(Said::Window);
  return result;
}

void peripheral_window_say_refused() {
  say(WindowFault::MemMap,
      "%s: %s (the kernel refuses to map registers that its drivers claim, the GPIO "
      "block among them: boot it with iomem=relaxed, or go through the kernel's I2C driver: "
      "dtparam=i2c_arm=on, then load i2c-dev)",
      PLATFORM_MEM_PATH, strerror(EPERM));
}

void peripheral_window_close() {
  PeripheralWindow &w = window();
  if (mapped(w.gpio_page)) platform_mem_unmap(w.gpio_page, PERIPHERAL_PAGE_SIZE);
  if (mapped(w.bsc1_page)) platform_mem_unmap(w.bsc1_page, PERIPHERAL_PAGE_SIZE);
  w.gpio_page = nullptr;
  w.bsc1_page = nullptr;
  w.gpio = nullptr;
  w.bsc1 = nullptr;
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
  reg_set_bits(window().gpio, offset, uint32_t(function) << shift, 7u << shift);
}
