#include "cli/maintenance_reports.h"

#include "board/link.h"
#include "maintenance/firmware.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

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

const char *const RECOVERY_ADVICE =
    "Please use the -i2c_find command to locate the device or the firmware recovery procedure "
    "described in the user manual";

// -fw_update's lines as the update goes. The percentages overwrite each
// other in place, and each is flushed, so a user watches them move.
void show_firmware_step(const FirmwareProgress &p) {
  switch (p.step) {
    case FirmwareStep::Starting: puts("Starting F/W Update."); break;
    case FirmwareStep::CannotOpen:
      printf("ERR: Cannot open firmware file %s: %s\n", p.path, strerror(p.number));
      break;
    case FirmwareStep::NotRegularFile:
      printf("ERR: Firmware file %s is not a regular file\n", p.path);
      break;
    case FirmwareStep::NoWholeRecord:
      printf("ERR: Firmware file %s holds no whole %d-byte record\n", p.path,
             FIRMWARE_RECORD_SIZE);
      break;
    case FirmwareStep::NoBootloader: puts("Error: Failed to connect to bootloader"); break;
    case FirmwareStep::Writing:
      printf("Writing \t %3d%%", 0);
      fflush(stdout);
      break;
    case FirmwareStep::Verifying:
      printf("\nVerifying \t %3d%%", 0);
      fflush(stdout);
      break;
    case FirmwareStep::Progress:
      printf("\b\b\b\b%3d%%", p.number);
      fflush(stdout);
      break;
    case FirmwareStep::BusFailed: puts("ERR: i2c access problem"); break;
    case FirmwareStep::VerificationFailed: puts("ERR: Verification failed."); break;
    case FirmwareStep::Complete: puts("\nFirmware update complete."); break;
    case FirmwareStep::ExitFailed: puts("ERR: Failed to exit bootloader."); break;
    case FirmwareStep::Connecting: puts("\nConnecting to device..."); break;
    case FirmwareStep::RevisionUnread:
      puts("ERR: Failed to read f/w rev");
      puts(RECOVERY_ADVICE);
      break;
    case FirmwareStep::Started:
      printf("Found device, f/w rev = %d.%d\n", rev_major(uint8_t(p.number)),
             rev_minor(uint8_t(p.number)));
      break;
    case FirmwareStep::Failed:
      puts("Error : Failed to Update firmware");
      puts(RECOVERY_ADVICE);
      break;
  }
}

}  // namespace

Status fw_update_command(const char *path) { return firmware_update(path, show_firmware_step); }

Status found_board(FoundBoard *found, int *current_address) {
  Status r = find_board(found, current_address);
  if (failed(r) && found->cause == FindCause::NoneAnswered) puts("ERROR: Device not found.");
  return r;
}

Status i2c_find_command(int *current_address, int *found_address) {
  FoundBoard b;
  if (failed(found_board(&b, current_address))) return Status::Failed;
  const int address = b.address;
  if (!b.bootloader)
    printf("Found device at i2c address %x, fw:%d.%d, btldr:%d.%d, pcb:%d.%d, pcba:%d\n",
           unsigned(address), rev_major(b.fw_rev), rev_minor(b.fw_rev), rev_major(b.btldr_rev),
           rev_minor(b.btldr_rev), rev_major(b.pcb_rev), rev_minor(b.pcb_rev), b.pcba);
  else
    printf("Found bootloader(not device) at i2c address %x, btldr:%d.%d, pcb:%d.%d, pcba:%d\n",
           unsigned(address), rev_major(b.btldr_rev), rev_minor(b.btldr_rev),
           rev_major(b.pcb_rev), rev_minor(b.pcb_rev), b.pcba);
  *found_address = address;
  return Status::Ok;
}

Status i2c_change_addr_command(int current_address, int new_address) {
  const AddressCheck check = address_change_check(new_address);
  if (check == AddressCheck::OutOfRange) {
    printf("ERROR: I2C address(%x) is out of range, needs to be between 00 and 7F\n",
           unsigned(new_address));
    return Status::Failed;
  }
  if (check == AddressCheck::RtcAddress) {
    printf("ERROR: I2C address(%x) is already used by the Real Time Clock, please choose a "
           "different address\n",
           unsigned(new_address));
    return Status::Failed;
  }
  printf("Changing I2C address from %x to %x\n", unsigned(current_address), unsigned(new_address));
  fflush(stdout);
  print_saving_dots();
  if (succeeded(board_change_address(new_address))) return Status::Ok;
  printf("ERROR: Failed to change i2c address to %x\n", unsigned(new_address));
  return Status::Failed;
}
