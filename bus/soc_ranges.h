// What the device tree says of the SoC: the first entry of its soc node's
// ranges, decoded here alone for both of its readers, the way to the bus
// (which SoC this is, and BSC1's physical address, which names its sysfs
// device) and the peripheral window (where the peripherals start and how
// far they reach).
#pragma once

#include <cstdint>

// What the entry's layout says.
enum class RangesLayout {
  Missing,         // no ranges file
  Empty,           // not even a child address
  Pi5,             // the BCM2712's child address: the header's bus is the RP1 chip's
  OtherSoc,        // a child address of no SoC with BSC1 on the header
  HighPeripheral,  // a one-word parent address that does not start a page: the high
                   // word of a Pi 4's peripherals above 4 GiB
  Unaligned,       // a base that does not start a page
  Peripherals,     // BCM2835 to BCM2711: the base and length below
};

struct SocRanges {
  RangesLayout layout = RangesLayout::Missing;
  int missing_errno = 0;  // Missing: why the file could not be opened
  uint32_t child = 0;     // the child bus address (word 0); 0 when absent
  // A zero word 1 is the high word of a two-word parent address (BCM2711):
  // the base is the word after it, and everything moves on by four bytes.
  bool two_cell = false;
  bool has_base = false;  // the entry holds the base's word
  uint32_t base = 0;      // the peripherals' physical base (HighPeripheral: that
                          // high word); 0 when absent
  uint32_t length = 0;    // the range's byte length; 0 when absent
};

// Reads the entry afresh from the device tree.
SocRanges soc_ranges_read();

// Which SoC the device tree describes, as the way to the bus needs it.
enum class Soc {
  Unknown,  // no ranges, or a layout of no known SoC
  Bsc1,     // BCM2835 to BCM2711: BSC1 drives the header's bus
  Rp1,      // BCM2712 (Pi 5): the header's bus belongs to the RP1 chip
};
// Reads the device tree afresh; for Soc::Bsc1 also BSC1's physical address.
Soc soc_identify(uint32_t *bsc1_physical);
