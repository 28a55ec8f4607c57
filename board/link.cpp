#include "board/link.h"

#include "board/registers.h"
#include "bus/diagnostics.h"
#include "bus/failure_lines.h"
#include "bus/run_state.h"
#include "platform/platform.h"

#include <cstdio>

namespace {

RunState::Board &board() { return run_state.board; }

// The address as it goes on the wire: seven bits.
unsigned wire_address() { return unsigned(board().address) & BUS_ADDRESS_MASK; }

uint8_t read_prefix(BoardMode mode) {
  return mode == BoardMode::Application ? APP_READ_PREFIX : BOOTLOADER_READ_PREFIX;
}

uint8_t signature(BoardMode mode) {
  return mode == BoardMode::Application ? APP_SIGNATURE : BOOTLOADER_SIGNATURE;
}

// Why a board transfer failed, on standard error, with the address as it
// went on the wire (seven bits); once a run for each address and cause, as a
// command's every later transfer meets the same.
void say_no_answer() {
  if (board().probing) return;
  char text[160];
  snprintf(text, sizeof text, "board at 0x%02x: no answer: %s (run tarnlet -i2c_find to look for the board)",
           wire_address(), bus_failure_text());
  diag_say_once(Said::NoAnswer, text);
}

void board_transaction_end() {
  bus_lock_release();
  platform_usleep(BOARD_SETTLE_US);
}

// The controller's address field has 7 bits: says once per run how an
// address outside 0 to 0x7F is taken.
void warn_about_address() {
  const int a = board().address;
  if (bus_address_fits(a)) return;
  char text[128];
  if (a > BUS_ADDRESS_MASK)
    snprintf(text, sizeof text, "board address 0x%x: above 0x7F (taken as 0x%02x, its low 7 bits)",
             unsigned(a), unsigned(a) & BUS_ADDRESS_MASK);
  else
    snprintf(text, sizeof text, "board address %d: below 0 (taken as 0x%02x, its low 7 bits)", a,
             unsigned(a) & BUS_ADDRESS_MASK);
  if (said_first(Said::BoardAddress)) diag_say(text);
}

}  // namespace

BusProfile board_profile() { return {board().address, BOARD_TIMEOUT_SCL_HZ, BOARD_TIMEOUT_US}; }

int board_address() { return board().address; }

void set_board_address(int address) { board().address = address; }

Status board_read(int reg, int length, uint8_t *buffer, BoardMode mode) {
  warn_about_address();
  Status result = bus_transaction_begin(board_profile());
  if (succeeded(result)) {
    const uint8_t pointer[2] = {read_prefix(mode), uint8_t(reg & 0xFF)};
    if (failed(bus_write(pointer, 2))) {
      say_no_answer();
      result = Status::Failed;
    } else {
      platform_usleep(BOARD_SETTLE_US);
      if (failed(bus_read(buffer, length))) {
        bus_tell_failure(TransferFailure::Read);
        say_no_answer();
        result = Status::Failed;
      }
    }
  }
  board_transaction_end();
  return result;
}

Status board_write(int reg, uint8_t value) {
  warn_about_address();
  Status result = bus_transaction_begin(board_profile());
  if (succeeded(result)) {
    const uint8_t message[2] = {uint8_t(reg & 0xFF), value};
    if (failed(bus_write(message, 2))) {
      bus_tell_failure(TransferFailure::Write);
      say_no_answer();
      result = Status::Failed;
    }
  }
  board_transaction_end();
  return result;
}

namespace {

// A command exchange lasts a few transactions; the longest, the wake-up
// sources with their RTC alarm, waits its turn at the RTC (up to five
// seconds) and sets it (about two): ten seconds of tries outlast it.
const char *const BOARD_EXCHANGE_LOCK = "tarnlet_board";
constexpr int BOARD_EXCHANGE_ATTEMPTS = 1000;

}  // namespace

void board_exchange_begin() {
  if (board().exchange_depth++ == 0)
    board().exchange_lock = bus_sequence_lock(BOARD_EXCHANGE_LOCK, BOARD_EXCHANGE_ATTEMPTS);
}

void board_exchange_end() {
  if (board().exchange_depth == 0 || --board().exchange_depth > 0) return;
  bus_sequence_unlock(board().exchange_lock);
  board().exchange_lock = -1;
}

namespace {

// What the user sees of a command code in a message.
const char *command_name(uint8_t code) {
  switch (code) {
    case CMD_SLEEP: return "sleep";
    case CMD_POWER_CYCLE: return "power cycle";
    case CMD_SET_ADDRESS: return "set address";
    case CMD_ENTER_BOOTLOADER: return "enter bootloader";
    case CMD_CLEAR_ERRORS: return "clear errors";
    case CMD_SET_SOLAR_WAKE: return "solar wake-up threshold";
    case CMD_SET_BATTERY_WAKE: return "battery wake-up threshold";
    case CMD_SET_CHARGE_VOLTAGE: return "charge voltage";
    case CMD_SET_CHARGE_CURRENT: return "charge current";
    case CMD_SET_CHARGER: return "charger";
    case CMD_SET_FAN: return "fan";
    case CMD_SET_IO_DIRECTION: return "IO direction";
    case CMD_SET_IO_OUTPUT: return "IO output";
    case CMD_SET_WAKE_SOURCES: return "wake-up sources";
    case CMD_SET_DELAY: return "delay";
    default: return "unknown";
  }
}

// The writes of a command exchange, in the order they go out.
enum class ExchangeStep { Parameter, Code, FirstGuard, SecondGuard };

// One write of the exchange for command `code`; when it fails, says which
// write it was and what became of the command, the address as it went on
// the wire.
Status exchange_write(int reg, uint8_t value, uint8_t code, ExchangeStep step) {
  Status r = board_write(reg, value);
  if (succeeded(r)) return Status::Ok;
  const char *outcome = "not run";
  const char *what = "";
  const char *after = "";
  const char *hint = "run the command again";
  switch (step) {
    case ExchangeStep::Parameter:
      outcome = "not sent";
      what = "its parameter";
      break;
    case ExchangeStep::Code:
      what = "its code";
      after = ", no guard byte sent";
      break;
    case ExchangeStep::FirstGuard: what = "its first guard byte"; break;
    case ExchangeStep::SecondGuard:
      // A byte that met a clock-stretch timeout or a stall may have landed.
      outcome = "may not have run";
      what = "its second guard byte";
      hint = "check the board, then run the command again";
      break;
  }
  diag_sayf_in_order("board at 0x%02x: command %u (%s) %s: the write of %s to register %d failed%s (%s)",
                     wire_address(), unsigned(code), command_name(code), outcome, what, reg, after, hint);
  return r;
}

}  // namespace

Status board_command(uint8_t code) {
  board_exchange_begin();
  Status r = exchange_write(REG_COMMAND, code, code, ExchangeStep::Code);
  if (succeeded(r)) r = exchange_write(REG_GUARD_1, BOARD_GUARD_1, code, ExchangeStep::FirstGuard);
  if (succeeded(r)) r = exchange_write(REG_GUARD_2, BOARD_GUARD_2, code, ExchangeStep::SecondGuard);
  board_exchange_end();
  return r;
}

Status board_command_8bit(uint8_t code, int value) {
  board_exchange_begin();
  Status r = exchange_write(REG_PARAM_LO, uint8_t(value & 0xFF), code, ExchangeStep::Parameter);
  if (succeeded(r)) r = board_command(code);
  board_exchange_end();
  return r;
}

Status board_command_16bit(uint8_t code, int32_t raw) {
  board_exchange_begin();
  Status r = exchange_write(REG_PARAM_LO, uint8_t(raw & 0xFF), code, ExchangeStep::Parameter);
  if (succeeded(r))
    r = exchange_write(REG_PARAM_HI, uint8_t((raw >> 8) & 0xFF), code, ExchangeStep::Parameter);
  if (succeeded(r)) r = board_command(code);
  board_exchange_end();
  return r;
}

bool board_signature_ok(const uint8_t *block, BoardMode mode) {
  uint8_t id = signature(mode);
  return block[0] == id && block[1] == (id ^ 0xFF);
}

Status board_require_application(const uint8_t *block) {
  if (board_signature_ok(block, BoardMode::Application)) return Status::Ok;
  const unsigned address = wire_address();
  char text[192];
  if (board_signature_ok(block, BoardMode::Bootloader))
    snprintf(text, sizeof text,
             "board at 0x%02x: signature %02x %02x: the board runs its bootloader, not its application "
             "(run tarnlet -fw_update with the board's firmware file to restore it)",
             address, block[0], block[1]);
  else
    snprintf(text, sizeof text,
             "board at 0x%02x: signature %02x %02x, not the application's %02x %02x: the device there "
             "is not the power board (run tarnlet -i2c_find to look for the board)",
             address, block[0], block[1], APP_SIGNATURE, APP_SIGNATURE ^ 0xFF);
  diag_say_once(Said::NotApplication, text);
  return Status::Failed;
}

Status board_check_application() {
  uint8_t sig[2] = {};
  Status r = board_read(REG_SIGNATURE, 2, sig, BoardMode::Application);
  if (failed(r)) return r;
  return board_require_application(sig);
}

bool board_answers(BoardMode mode) {
  uint8_t sig[2] = {};
  board().probing = true;
  bool answers = succeeded(board_read(REG_SIGNATURE, 2, sig, mode)) && board_signature_ok(sig, mode);
  board().probing = false;
  return answers;
}

unsigned get_le16(const uint8_t *bytes) { return unsigned(bytes[0]) | unsigned(bytes[1]) << 8; }
