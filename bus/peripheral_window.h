// The two pages of the SoC's peripherals that the tool drives, GPIO and
// BSC1, mapped through /dev/mem, and the only accessors that touch them.
#pragma once

#include "bus/status.h"

#include <cstdint>

struct PeripheralWindow {
  uint32_t base = 0;              // physical base of the range, from the device tree
  uint32_t length = 0;            // byte length of the range, from the device tree
  void *gpio_page = nullptr;      // the mapped GPIO page, or nullptr / the unmapped marker
  void *bsc1_page = nullptr;      // the mapped BSC1 page, likewise
  volatile uint32_t *gpio = nullptr;
  volatile uint32_t *bsc1 = nullptr;
  bool two_cell_parent = false;   // a two-word parent address was seen
  bool map_refused = false;       // the last open's mapping met EPERM (not said)
};

extern PeripheralWindow peripheral_window;

// Maps the GPIO and BSC1 pages afresh. On failure one line on standard error
// says why (once for a run of failures of the same cause) and the window is
// left unmapped.
// A mapping the kernel refuses (EPERM: CONFIG_IO_STRICT_DEVMEM) is the one
// failure not said there: it sets map_refused, and the caller, which may
// take another way to the bus, says it with peripheral_window_say_refused.
Status peripheral_window_open();
void peripheral_window_close();
void peripheral_window_say_refused();

// What the device tree says of the SoC.
enum class Soc {
  Unknown,  // no ranges, or a layout of no known SoC
  Bsc1,     // BCM2835 to BCM2711: BSC1 drives the header's bus
  Rp1,      // BCM2712 (Pi 5): the header's bus belongs to the RP1 chip
};
// Reads the device tree afresh; for Soc::Bsc1 also BSC1's physical address.
Soc soc_identify(uint32_t *bsc1_physical);

uint32_t reg_read32(volatile uint32_t *block, uint32_t offset);
void reg_write32(volatile uint32_t *block, uint32_t offset, uint32_t value);
void reg_set_bits(volatile uint32_t *block, uint32_t offset, uint32_t value, uint32_t mask);
void gpio_set_function(uint8_t pin, uint8_t function);

// Back to the state of a fresh process (for in-process reruns).
void peripheral_window_reset();
// The same without unmapping, for when the pages are gone already (the
// simulated Pi releases every mapping when a run ends).
void peripheral_window_forget();
