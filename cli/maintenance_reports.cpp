#include "cli/maintenance_reports.h"

#include "board/link.h"
#include "bus/bus.h"
#include "bus/diagnostics.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "maintenance/firmware.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

// The half second between the dots of "Saving settings".
constexpr unsigned SAVING_DOT_US = 500000;

// "Saving settings " and five dots, half a second apart.
void print_saving_dots(FILE *out) {
  fprintf(out, "Saving settings ");
  fflush(out);
  for (int i = 0; i < 5; i++) {
    fprintf(out, ".");
    fflush(out);
    platform_usleep(SAVING_DOT_US);
  }
  fprintf(out, "\n");
}

const char *const RECOVERY_ADVICE =
    "Please use the -i2c_find command to locate the device or the firmware recovery procedure "
    "described in the user manual\n";

// -fw_update's lines as the update goes. The percentages overwrite each
// other in place, and each is flushed, so a user watches them move.
void show_firmware_step(const FirmwareProgress &p, void *context) {
  FILE *out = static_cast<FILE *>(context);
  switch (p.step) {
    case FirmwareStep::Starting: fputs("Starting F/W Update.\n", out); break;
    case FirmwareStep::CannotOpen:
      fprintf(out, "ERR: Cannot open firmware file %s: %s\n", p.path, strerror(p.number));
      break;
    case FirmwareStep::NotRegularFile:
      fprintf(out, "ERR: Firmware file %s is not a regular file\n", p.path);
      break;
    case FirmwareStep::NoWholeRecord:
      fprintf(out, "ERR: Firmware file %s holds no whole %d-byte record\n", p.path,
              FIRMWARE_RECORD_SIZE);
      break;
    case FirmwareStep::NoBootloader: fputs("Error: Failed to connect to bootloader\n", out); break;
    case FirmwareStep::Writing:
      fprintf(out, "Writing \t %3d%%", 0);
      fflush(out);
      break;
    case FirmwareStep::Verifying:
      fprintf(out, "\nVerifying \t %3d%%", 0);
      fflush(out);
      break;
    case FirmwareStep::Progress:
      fprintf(out, "\b\b\b\b%3d%%", p.number);
      fflush(out);
      break;
    case FirmwareStep::BusFailed: fputs("ERR: i2c access problem\n", out); break;
    case FirmwareStep::VerificationFailed: fputs("ERR: Verification failed.\n", out); break;
    case FirmwareStep::Complete: fputs("\nFirmware update complete.\n", out); break;
    case FirmwareStep::ExitFailed: fputs("ERR: Failed to exit bootloader.\n", out); break;
    case FirmwareStep::Connecting: fputs("\nConnecting to device...\n", out); break;
    case FirmwareStep::RevisionUnread:
      fputs("ERR: Failed to read f/w rev\n", out);
      fputs(RECOVERY_ADVICE, out);
      break;
    case FirmwareStep::Started:
      fprintf(out, "Found device, f/w rev = %d.%d\n", rev_major(uint8_t(p.number)),
              rev_minor(uint8_t(p.number)));
      break;
    case FirmwareStep::Failed:
      fputs("Error : Failed to Update firmware\n", out);
      fputs(RECOVERY_ADVICE, out);
      break;
    // The board still runs what it ran: no advice for one that went astray.
    case FirmwareStep::NotStarted: fputs("Error : Failed to Update firmware\n", out); break;
  }
}

}  // namespace

Status fw_update_command(const char *path, FILE *out, FILE *document) {
  const Status r = firmware_update(path, {show_firmware_step, out});
  if (succeeded(r) && document) fw_update_ok_json(document, path);
  return r;
}

Status found_board(FILE *out, FoundBoard *found) {
  Status r = find_board(found);
  if (failed(r) && found->cause == FindCause::NoneAnswered) fputs("ERROR: Device not found.\n", out);
  return r;
}

namespace {

void print_found(FILE *out, const FoundBoard &b) {
  const unsigned address = unsigned(b.address);
  if (!b.bootloader)
    fprintf(out, "Found device at i2c address %x, fw:%d.%d, btldr:%d.%d, pcb:%d.%d, pcba:%d\n", address,
            rev_major(b.fw_rev), rev_minor(b.fw_rev), rev_major(b.btldr_rev), rev_minor(b.btldr_rev),
            rev_major(b.pcb_rev), rev_minor(b.pcb_rev), b.pcba);
  else
    fprintf(out, "Found bootloader(not device) at i2c address %x, btldr:%d.%d, pcb:%d.%d, pcba:%d\n",
            address, rev_major(b.btldr_rev), rev_minor(b.btldr_rev), rev_major(b.pcb_rev),
            rev_minor(b.pcb_rev), b.pcba);
}

void found_document(FILE *document, const FoundBoard &b) {
  JsonWriter w;
  json_document_begin(&w, document);
  json_member_int(&w, "i2c_address", b.address);
  json_member_string(&w, "mode", b.bootloader ? "bootloader" : "application");
  if (b.bootloader)
    json_member_null(&w, "fw_rev");
  else
    json_member_revision(&w, "fw_rev", b.fw_rev);
  json_member_revision(&w, "btldr_rev", b.btldr_rev);
  json_member_revision(&w, "pcb_rev", b.pcb_rev);
  json_member_int(&w, "pcba", b.pcba);
  json_document_end(&w);
}

}  // namespace

Status i2c_find_command(FILE *out, FILE *document) {
  FoundBoard b;
  if (failed(found_board(out, &b))) return Status::Failed;
  if (document)
    found_document(document, b);
  else
    print_found(out, b);
  return Status::Ok;
}

void say_address_refused(const char *option, int address) {
  const char *const hexadecimal = "addresses are hexadecimal, 00 to 7f";
  if (address < 0)
    diag_sayf("%s: %d is below 00 (%s)", option, address, hexadecimal);
  else if (!bus_address_fits(address))
    diag_sayf("%s: %x is above 7f, the highest seven-bit address (%s)", option, unsigned(address),
              hexadecimal);
  else
    diag_sayf("%s: %x is the RTC's address, which the board is never given (tarnlet -i2c_find "
              "finds the board)",
              option, unsigned(address));
}

Status i2c_change_addr_command(int current_address, int new_address, FILE *out) {
  const AddressCheck check = address_change_check(new_address);
  if (check != AddressCheck::Ok) say_address_refused("-i2c_change_addr", new_address);
  if (check == AddressCheck::OutOfRange) {
    fprintf(out, "ERROR: I2C address(%x) is out of range, needs to be between 00 and 7F\n",
            unsigned(new_address));
    return Status::Failed;
  }
  if (check == AddressCheck::RtcAddress) {
    fprintf(out, "ERROR: I2C address(%x) is already used by the Real Time Clock, please choose a "
            "different address\n",
            unsigned(new_address));
    return Status::Failed;
  }
  fprintf(out, "Changing I2C address from %x to %x\n", unsigned(current_address), unsigned(new_address));
  fflush(out);
  print_saving_dots(out);
  if (succeeded(board_change_address(new_address))) return Status::Ok;
  fprintf(out, "ERROR: Failed to change i2c address to %x\n", unsigned(new_address));
  return Status::Failed;
}
