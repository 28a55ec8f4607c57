#include "maintenance/discovery.h"

#include "board/link.h"
#include "board/registers.h"
#include "bus/bus.h"
#include "platform/platform.h"
#include "rtc/chip.h"

#include <cstdint>

namespace {

constexpr int LAST_ADDRESS = 0x7F;
// The identity bytes a board in its bootloader answers with.
constexpr int BOOTLOADER_ID_LENGTH = 11;

// The board takes up its new address only after this pause.
constexpr unsigned ADDRESS_CHANGE_US = 1100000;

// The lowest address that answers with the application's or the
// bootloader's signature, and the first signature byte read there. 1 and the
// outputs untouched when none does.
Status scan_for_board(int *address, int *signature) {
  Status result = Status::Failed;
  for (int a = 0; a <= LAST_ADDRESS; a++) {
    // A probe at the RTC's address would land as a register write in the
    // chip (0x40 0x00 into SRAM, 0x05 0x00 into RTCMTH), and the board can
    // never be given it: the scan passes it by. Where the kernel owns the
    // bus, an address one of its drivers has claimed holds a device the
    // kernel drives, never the board: passed by as well.
    if (a == RTC_ADDRESS || bus_address_claimed(a)) continue;
    set_board_address(a);
    if (board_answers(BoardMode::Application))
      *signature = APP_SIGNATURE;
    else if (board_answers(BoardMode::Bootloader))
      *signature = BOOTLOADER_SIGNATURE;
    else
      continue;
    *address = a;
    result = Status::Ok;
    break;
  }
  return result;
}

}  // namespace

Status find_board(FoundBoard *found) {
  int address = 0, signature = 0;
  found->cause = FindCause::None;
  if (failed(scan_for_board(&address, &signature))) {
    found->cause = FindCause::NoneAnswered;
    return Status::Failed;
  }
  found->address = address;
  found->bootloader = signature != APP_SIGNATURE;
  // The application answers with its register image, the bootloader with
  // the identity bytes it has.
  uint8_t id[REGISTER_IMAGE_SIZE] = {};
  if (failed(board_read(REG_SIGNATURE, found->bootloader ? BOOTLOADER_ID_LENGTH : REGISTER_IMAGE_SIZE, id,
                        found->bootloader ? BoardMode::Bootloader : BoardMode::Application))) {
    found->cause = FindCause::IdentityUnread;
    return Status::Failed;
  }
  found->fw_rev = found->bootloader ? 0 : id[REG_FW_REV];
  found->btldr_rev = id[REG_BTLDR_REV];
  found->pcb_rev = id[REG_PCB_REV];
  found->pcba = id[REG_PCBA];
  return Status::Ok;
}

AddressCheck address_change_check(int new_address) {
  if (new_address < 0 || new_address > LAST_ADDRESS) return AddressCheck::OutOfRange;
  if (new_address == RTC_ADDRESS) return AddressCheck::RtcAddress;
  return AddressCheck::Ok;
}

Status board_change_address(int new_address) {
  if (!board_answers(BoardMode::Application)) return Status::Failed;
  // A failure here shows in the test at the new address.
  (void)board_command_8bit(CMD_SET_ADDRESS, new_address);
  platform_usleep(ADDRESS_CHANGE_US);
  set_board_address(new_address);
  return status_of(board_answers(BoardMode::Application));
}

