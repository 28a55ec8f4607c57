#include "cli/maintenance_reports.h"

#include "board/link.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

// The half second between the dots of "Saving settings".
constexpr unsigned SAVING_DOT_US = 500000;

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

}  // namespace

int found_board(FoundBoard *found, int *current_address) {
  int address = find_board(found, current_address);
  if (address == I2C_FIND_NOT_FOUND && found->none_answered) puts("ERROR: Device not found.");
  return address;
}

int i2c_find_command(int *current_address) {
  FoundBoard b;
  int address = found_board(&b, current_address);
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

Status i2c_change_addr_command(int current_address, int new_address) {
  const AddressCheck check = address_change_check(new_address);
  if (check == AddressCheck::OutOfRange) {
    printf("ERROR: I2C address(%x) is out of range, needs to be between 00 and 7F\n",
           unsigned(new_address));
    return 1;
  }
  if (check == AddressCheck::RtcAddress) {
    printf("ERROR: I2C address(%x) is already used by the Real Time Clock, please choose a "
           "different address\n",
           unsigned(new_address));
    return 1;
  }
  printf("Changing I2C address from %x to %x\n", unsigned(current_address), unsigned(new_address));
  fflush(stdout);
  print_saving_dots();
  if (board_change_address(new_address) == 0) return 0;
  printf("ERROR: Failed to change i2c address to %x\n", unsigned(new_address));
  return 1;
}
