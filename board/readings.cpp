#include "board/readings.h"

#include "board/link.h"
#include "board/registers.h"


Status board_read_application(int reg, int length, uint8_t *block) {
  // A block from register 0 carries the signature itself; any other is read
  // after a read of the signature, so that no number comes from the
  // bootloader or from a device that is not the board.
  const bool carries_signature = reg == REG_SIGNATURE && length >= 2;
  Status r = carries_signature ? Status::Ok : board_check_application();
  if (succeeded(r)) r = board_read(reg, length, block, BoardMode::Application);
  if (succeeded(r) && carries_signature) r = board_require_application(block);
  return r;
}


int fan_percent(int fan_code) {
  switch (fan_code) {
    case FAN_50: return 50;
    case FAN_75: return 75;
    case FAN_100: return 100;
    default: return 0;
  }
}
