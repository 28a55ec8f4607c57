// The SoC peripheral range mapped through /dev/mem, and the only accessors
// that touch it.
#pragma once

#include "bus/status.h"

#include <cstdint>

struct PeripheralWindow {
  uint32_t base = 0;              // physical base, from the device tree
  uint32_t length = 0;            // byte length, from the device tree
  void *mapping = nullptr;        // set to the unmapped marker at start
  volatile uint32_t *gpio = nullptr;
  volatile uint32_t *bsc1 = nullptr;
  bool two_cell_parent = false;   // a two-word parent address was seen
  int map_error = 0;              // errno of the last open's failed mapping, else 0
};

extern PeripheralWindow peripheral_window;

Status peripheral_window_open();

// What the device tree's ranges say of the SoC.
enum class Soc {
  Unknown,  // no ranges, or a layout of no known SoC
  Bsc1,     // BCM2835 to BCM2711: BSC1 drives the header's bus
  Rp1,      // BCM2712 (Pi 5): the header's bus belongs to the RP1 chip
};
// Reads the ranges afresh; for Soc::Bsc1 also BSC1's physical address.
Soc soc_identify(uint32_t *bsc1_physical);
void peripheral_window_close();

uint32_t reg_read32(volatile uint32_t *block, uint32_t offset);
void reg_write32(volatile uint32_t *block, uint32_t offset, uint32_t value);
void reg_set_bits(volatile uint32_t *block, uint32_t offset, uint32_t value, uint32_t mask);
void gpio_set_function(uint8_t pin, uint8_t function);

// Back to the state of a fresh process (for in-process reruns).
void peripheral_window_reset();
