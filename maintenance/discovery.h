// Finding the board on the bus and moving it to another address.
#pragma once

#include "bus/status.h"

#include <cstdint>

// What -i2c_find returns when no board answers.
constexpr int I2C_FIND_NOT_FOUND = 255;

// The first board that answers on the bus, and its identity.
struct FoundBoard {
  int address;
  bool bootloader;    // answered with the bootloader's signature
  uint8_t fw_rev;     // revision bytes, major in the high nibble; 0 in
  uint8_t btldr_rev;  // the bootloader, which has no firmware revision
  uint8_t pcb_rev;
  int pcba;
};

// Scans the bus; stores the address found in *current_address and returns it,
// or 255 when no board answers.
int i2c_find_command(int *current_address);
Status i2c_change_addr_command(int current_address, int new_address);

// The scan and identity read of -i2c_find without its line: the address
// found (also stored in *current_address, even when the identity read then
// fails), or I2C_FIND_NOT_FOUND, with "ERROR: Device not found." printed
// when no board answers.
int find_board(FoundBoard *found, int *current_address);
