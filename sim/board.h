// The power board's microcontroller: the application firmware's register
// file with its guarded commands, and the bootloader with its page buffer.
//
// Not modelled: measurements that change, the push button, the power
// actions themselves (an accepted sleep or power cycle is only recorded in
// `pending`), any timing of the firmware (commands and page operations
// take effect at once), and the size of the flash (the bootloader stores a
// page under any three header bytes).
#pragma once

#include "sim/board_registers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct CorruptPageWrite {
  long long nth;  // counted from 1 over the pages stored in one run
  int byte;
};

struct Board {
  // What the world file holds.
  int address = 0;
  bool bootloader = false;
  uint8_t regs[board_fw::REGISTER_IMAGE_SIZE] = {};
  std::map<std::string, std::string> pages;  // "hhhhhh" -> 128 hex digits
  std::optional<int> fw_rev_after_update;
  std::vector<CorruptPageWrite> corrupt_page_writes;
  nlohmann::json pending;  // null while none

  // The firmware's state, not saved; the runs on one world share it.
  uint8_t pointer = 0;
  uint8_t bl[board_fw::BL_REGISTER_COUNT] = {};
  int guard_step = 0;  // 1: code written, 2: first guard written
  uint8_t delay_s = 0;

  // This run's own count, for corrupt_page_writes.
  long long pages_stored = 0;

  void begin();
  // An acknowledged write, as it crossed the bus after the address byte.
  void write(const std::vector<uint8_t> &bytes);
  // The bytes a read of `n` returns from the pointer on.
  std::vector<uint8_t> read(int n) const;
};

// The registers of a plausible healthy board at `address`.
void board_default_registers(uint8_t *regs, int address);
// The key of a page in `pages`: the three header bytes as six hex digits.
std::string board_page_key(uint8_t hdr0, uint8_t hdr1, uint8_t hdr2);
