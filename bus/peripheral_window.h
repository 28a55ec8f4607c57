// The two pages of the SoC's peripherals that the tool drives, GPIO and
// BSC1, mapped through /dev/mem, and the only accessors that touch them.
#pragma once

#include "bus/status.h"

#include <cstdint>

// The window a run has open (bus/run_state.h holds it).
struct PeripheralWindow {
  uint32_t base = 0;              // physical base of the range, from the device tree
  uint32_t length = 0;            // byte length of the range, from the device tree
  void *gpio_page = nullptr;      // the mapped GPIO page, or nullptr / the unmapped marker
  void *bsc1_page = nullptr;      // the mapped BSC1 page, likewise
  volatile uint32_t *gpio = nullptr;
  volatile uint32_t *bsc1 = nullptr;
  bool two_cell_parent = false;   // a two-word parent address was seen
};

// How an opening of the window ended.
enum class WindowOpen {
  Opened,
  Failed,   // one line on standard error said why (once for a run of
            // failures of the same cause)
  Refused,  // the kernel refused the mapping (EPERM: CONFIG_IO_STRICT_DEVMEM),
            // not said: the caller, which may take another way to the bus,
            // says it with peripheral_window_say_refused
};
// Maps the GPIO and BSC1 pages afresh; on failure the window is left
// unmapped.
WindowOpen peripheral_window_open();
void peripheral_window_close();
void peripheral_window_say_refused();

uint32_t reg_read32(volatile uint32_t *block, uint32_t offset);
void reg_write32(volatile uint32_t *block, uint32_t offset, uint32_t value);
void reg_set_bits(volatile uint32_t *block, uint32_t offset, uint32_t value, uint32_t mask);
void gpio_set_function(uint8_t pin, uint8_t function);

