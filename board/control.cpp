#include "board/control.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/readings.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "bus/diagnostics.h"

ControlOutcome control_outcome(Status r, ControlCause cause) {
  ControlOutcome o;
  o.status = r;
  if (failed(r)) o.cause = cause;
  return o;
}

namespace {

// One control register read, changed and sent back with its command.
ControlOutcome read_modify_write(int reg, uint8_t code, int (*change)(int old, int a, int b),
                                 int a, int b) {
  board_exchange_begin();
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  ControlOutcome o =
      control_outcome(board_read_application(reg, 1, block), ControlCause::ReadFailed);
  if (succeeded(o.status))
    o = control_outcome(board_command_8bit(code, change(block[0], a, b)),
                        ControlCause::BoardFailed);
  board_exchange_end();
  return o;
}

int with_fan(int old, int speed, int) { return (old & ~FAN_MASK) | fan_code(speed); }

// io 0 and multiples of 6 wrap to IO_1; a negative io selects no bit at all.
int io_mask(int io) {
  int m = io % 6;
  if (m == 0) m = 1;
  return m > 0 ? 1 << (m - 1) : 0;
}

// Says how an IO number outside 1 to 4 is taken.
void warn_about_io(int io) {
  if (io >= 1 && io <= 4) return;
  int mask = io_mask(io);
  if (mask == 0)
    diag_sayf("IO number %d: not 1 to 4 (taken as no line: nothing changes)", io);
  else if (mask > 0x08)
    diag_sayf("IO number %d: not 1 to 4 (taken as bit 4 of the register, no IO line)", io);
  else
    diag_sayf("IO number %d: not 1 to 4 (taken as IO_%d)", io, io % 6 == 0 ? 1 : io % 6);
}

int with_io_bit(int old, int io, int value) {
  int mask = io_mask(io);
  return value % 2 != 0 ? old | mask : old & ~mask;
}

int without_charger(int old, int, int) { return old & ~CHARGER_ON; }

}  // namespace

int fan_code(int speed) {
  switch (speed) {
    case 75: return FAN_75;
    case 100: return FAN_100;
    case 50: return FAN_50;
    default: return FAN_OFF;
  }
}

ControlOutcome board_fan_speed(int speed) {
  return read_modify_write(REG_FAN, CMD_SET_FAN, with_fan, speed, 0);
}

ControlOutcome board_io_direction(int io, int direction) {
  warn_about_io(io);
  return read_modify_write(REG_IO_DIRECTION, CMD_SET_IO_DIRECTION, with_io_bit, io, direction);
}

ControlOutcome board_io_out(int io, int level) {
  warn_about_io(io);
  return read_modify_write(REG_IO_OUTPUT, CMD_SET_IO_OUTPUT, with_io_bit, io, level);
}

ControlOutcome board_charger_off() {
  return read_modify_write(REG_CHARGER, CMD_SET_CHARGER, without_charger, 0, 0);
}

ControlOutcome board_charger_on(float volts, float amps, float *set_volts, float *set_amps) {
  // Written as "not within": a value that is not a number ("nan") compares
  // false both ways and must fail the checks, not pass them.
  if (!(volts >= CHARGE_VOLTS_MIN && volts <= CHARGE_VOLTS_MAX))
    return control_outcome(Status::Failed, ControlCause::VoltsOutOfRange);
  // The lower current bound is compared in double, so the float nearest 0.1
  // (just above it) passes.
  if (!(double(amps) >= CHARGE_AMPS_MIN && amps <= CHARGE_AMPS_MAX))
    return control_outcome(Status::Failed, ControlCause::AmpsOutOfRange);

  board_exchange_begin();
  // A charger switched on after a setting that did not reach the board
  // would charge with the setting it had before: each step goes only after
  // the one before it worked.
  ControlOutcome o = control_outcome(board_check_application(), ControlCause::ReadFailed);
  Status r = o.status;
  if (succeeded(r)) r = board_command_16bit(CMD_SET_CHARGE_VOLTAGE, value_to_raw(volts, SCALE_BATTERY_V));
  if (succeeded(r)) r = board_command_16bit(CMD_SET_CHARGE_CURRENT, value_to_raw(amps, SCALE_CURRENT));

  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  // Without the register's other bits there is nothing safe to send back.
  if (succeeded(r)) r = board_read(REG_CHARGER, 1, block, BoardMode::Application);
  if (succeeded(r)) r = board_command_8bit(CMD_SET_CHARGER, block[0] | CHARGER_ON);

  if (succeeded(r)) {
    const ReadingRow &v = reading_row(Reading::ChargeV);
    const ReadingRow &a = reading_row(Reading::ChargeA);
    r |= board_read(v.reg, 2, block, BoardMode::Application);
    *set_volts = v.convert(get_le16(block));
    r |= board_read(a.reg, 2, block, BoardMode::Application);
    *set_amps = a.convert(get_le16(block));
  }
  board_exchange_end();
  if (succeeded(o.status)) o = control_outcome(r, ControlCause::BoardFailed);
  return o;
}
