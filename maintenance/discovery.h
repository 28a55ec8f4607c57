// Finding the board on the bus and moving it to another address.
#pragma once

#include "bus/status.h"

#include <cstdint>

// Why -i2c_find found no board.
enum class FindCause {
  None,
  NoneAnswered,    // no address answered the scan
  IdentityUnread,  // a board answered, its identity read then failed
};

// The first board that answers on the bus, and its identity.
struct FoundBoard {
  int address;
  bool bootloader;    // answered with the bootloader's signature
  uint8_t fw_rev;     // revision bytes, major in the high nibble; 0 in
  uint8_t btldr_rev;  // the bootloader, which has no firmware revision
  uint8_t pcb_rev;
  int pcba;
  FindCause cause;  // when find_board fails
};

// The scan and identity read of -i2c_find: Ok when a board answered and its
// identity was read, all of it in *found. The address that answered is the
// board's address from then on, even when the identity read then fails;
// found->cause says why it failed. Prints nothing (the board link says what
// failed on the bus).
Status find_board(FoundBoard *found);

// Whether -i2c_change_addr may move the board to `new_address`.
enum class AddressCheck { Ok, OutOfRange, RtcAddress };
AddressCheck address_change_check(int new_address);
// Sends the new address to the board answering at the current one, waits
// for it to take it up and tests that it answers there; Failed when it does
// not.
Status board_change_address(int new_address);
