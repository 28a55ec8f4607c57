#include "maintenance/discovery.h"

#include "board/link.h"
#include "board/registers.h"
#include "bus/bus.h"
#include "platform/platform.h"
#include "rtc/chip.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int LAST_ADDRESS = 0x7F;
// The identity bytes a board in its bootloader answers with.
constexpr int BOOTLOADER_ID_LENGTH = 11;

constexpr unsigned SAVING_DOT_US = 500000;
// The board takes up its new address only after this pause.
constexpr unsigned ADDRESS_CHANGE_US = 1100000;

// The lowest address that answers with the application's or the
// bootloader's signature, and the first signature byte read there. 1 and the
// outputs untouched when none does.
Status scan_for_board(int *address, int *signature) {
  Status result = 1;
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
    result = 0;
    break;
  }
  return result;
}

}  // namespace

int find_board(FoundBoard *found, int *current_address) {
  int address = 0, signature = 0;
  if (scan_for_board(&address, &signature) != 0) {
    puts("ERROR: Device not found.");
    return I2C_FIND_NOT_FOUND;
  }
  *current_address = address;
  found->address = address;
  found->bootloader = signature != APP_SIGNATURE;
  // The application answers with its register image, the bootloader with
  // the identity bytes it has.
  uint8_t id[REGISTER_IMAGE_SIZE] = {};
  if (board_read(REG_SIGNATURE, found->bootloader ? BOOTLOADER_ID_LENGTH : REGISTER_IMAGE_SIZE, id,
                 found->bootloader ? BoardMode::Bootloader : BoardMode::Application) != 0)
    return I2C_FIND_NOT_FOUND;
  found->fw_rev = found->bootloader ? 0 : id[REG_FW_REV];
  found->btldr_rev = id[REG_BTLDR_REV];
  found->pcb_rev = id[REG_PCB_REV];
  found->pcba = id[REG_PCBA];
  return address;
}

int i2c_find_command(int *current_address) {
  FoundBoard b;
  int address = find_board(&b, current_address);
  if (address == I2C_FIND_NOT_FOUND) return address;
  if (!b.bootloader)
    printf("Found device at i2c address %x, fw:%d.%d, btldr:%d.%d, pcb:%d.%d, pcba:%d\n",
           unsigned(address), rev_major(b.fw_rev), rev_minor(b.fw_rev), rev_major(b.btldr_rev),
           rev_minor(b.btldr_rev), rev_major(b.pcb_rev), rev_minor(b.pcb_rev), b.pcba);
  else
    printf("Found bootloader(not device) at i2c address %x, btldr:%d.%d, pcb:%d.%d, pcba:%d\n",
           unsigned(address), rev_major(b.btldr_rev), rev_minor(b.btldr_rev),
           rev_major(b.pcb_rev), rev_minor(b.pcb_rev), b.pcba);
  return address;
}

namespace {

// "Saving settings " and five dots, half a second apart.
void print_saving_dots() {
  printf("Saving settings ");
  fflush(stdout);
  for (int i = 0; i < 5; i++) {
    printf(".");
    fflush(stdout);
    platform_usleep(SAVING_DOT_US);
  }
  printf("\n");
}

// Sends the new address to the board answering at the current one and tests
// that it answers at the new one.
Status change_board_address(int new_address) {
  if (!board_answers(BoardMode::Application)) return 1;
  // A failure here shows in the test at the new address.
  board_command_8bit(CMD_SET_ADDRESS, new_address);
  platform_usleep(ADDRESS_CHANGE_US);
  set_board_address(new_address);
  return board_answers(BoardMode::Application) ? 0 : 1;
}

}  // namespace

Status i2c_change_addr_command(int current_address, int new_address) {
  if (new_address < 0 || new_address > LAST_ADDRESS) {
    printf("ERROR: I2C address(%x) is out of range, needs to be between 00 and 7F\n",
           unsigned(new_address));
    return 1;
  }
  if (new_address == RTC_ADDRESS) {
    printf("ERROR: I2C address(%x) is already used by the Real Time Clock, please choose a "
           "different address\n",
           unsigned(new_address));
    return 1;
  }
  printf("Changing I2C address from %x to %x\n", unsigned(current_address), unsigned(new_address));
  fflush(stdout);
  print_saving_dots();
  if (change_board_address(new_address) == 0) return 0;
  printf("ERROR: Failed to change i2c address to %x\n", unsigned(new_address));
  return 1;
}
