#include "board/control.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/readings.h"
#include "board/registers.h"
#include "board/telemetry.h"

#include <cstdio>

namespace {

// One control register; prints the failure line itself.
Status read_control(int reg, int *value) {
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = read_reported(reg, 1, block);
  if (r != 0) return r;
  *value = block[0];
  return 0;
}

Status read_modify_write(int reg, uint8_t code, int (*change)(int old, int a, int b), int a,
                         int b) {
  board_exchange_begin();
  int old = 0;
  Status r = read_control(reg, &old);
  if (r == 0) r |= board_command_8bit(code, change(old, a, b));
  board_exchange_end();
  return r;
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
    fprintf(stderr, "tarnlet: IO number %d: not 1 to 4 (taken as no line: nothing changes)\n", io);
  else if (mask > 0x08)
    fprintf(stderr, "tarnlet: IO number %d: not 1 to 4 (taken as bit 4 of the register, no IO line)\n", io);
  else
    fprintf(stderr, "tarnlet: IO number %d: not 1 to 4 (taken as IO_%d)\n", io, io % 6 == 0 ? 1 : io % 6);
}

int with_io_bit(int old, int io, int value) {
  int mask = io_mask(io);
  return value % 2 != 0 ? old | mask : old & ~mask;
}

int without_charger(int old, int, int) { return old & ~CHARGER_ON; }

// A delay below 0 is a typo (-sleep -5 for -sleep 5) that would cut the
// power at once: refused before the bus is touched.
bool delay_refused(int seconds) {
  if (seconds >= 0) return false;
  fprintf(stderr, "tarnlet: delay %d s: below 0, nothing sent (give 0 to 255 seconds)\n", seconds);
  return true;
}

// The delay sent, saying so on standard error when it is not the one given.
int warned_delay(int seconds) {
  const int sent = clamp_delay(seconds);
  if (sent < seconds) fprintf(stderr, "tarnlet: delay %d s: above 255 (taken as 255)\n", seconds);
  return sent;
}

// The delay, then the power command. A sleep or power cycle sent after a
// delay that did not reach the board would act on whatever delay the board
// held: it goes only after the delay went.
Status set_delay_then(uint8_t code, int seconds) {
  board_exchange_begin();
  Status r = board_command_8bit(CMD_SET_DELAY, seconds);
  if (r == 0) r = board_command(code);
  board_exchange_end();
  return r;
}

void print_poweroff_advice() { puts("Please call \"sudo poweroff\" to safety power down the PI"); }

}  // namespace

int fan_code(int speed) {
  switch (speed) {
    case 75: return FAN_75;
    case 100: return FAN_100;
    case 50: return FAN_50;
    default: return FAN_OFF;
  }
}

int clamp_delay(int seconds) {
  if (seconds > 255) return 255;
  if (seconds < 0) return 0;
  return seconds;
}

Status fan_speed_command(int speed) {
  return read_modify_write(REG_FAN, CMD_SET_FAN, with_fan, speed, 0);
}

Status io_set_direction_command(int io, int direction) {
  warn_about_io(io);
  return read_modify_write(REG_IO_DIRECTION, CMD_SET_IO_DIRECTION, with_io_bit, io, direction);
}

Status io_out_command(int io, int level) {
  warn_about_io(io);
  return read_modify_write(REG_IO_OUTPUT, CMD_SET_IO_OUTPUT, with_io_bit, io, level);
}

Status charger_off_command() {
  return read_modify_write(REG_CHARGER, CMD_SET_CHARGER, without_charger, 0, 0);
}

Status charger_check(float volts, float amps) {
  // Written as "not within": a value that is not a number ("nan") compares
  // false both ways and must fail the checks, not pass them.
  if (!(volts >= 6.0f && volts <= 30.0f)) {
    printf("ERROR: Battery voltage is out of range(%.2f), must be %.2f -> %.2f\n", double(volts),
           6.0, 30.0);
    return 1;
  }
  // The lower current bound is compared in double, so the float nearest 0.1
  // (just above it) passes.
  if (!(double(amps) >= 0.1 && amps <= 3.0f)) {
    printf("ERROR: Battery charger current(%.2f) is out of range, must be %.2f -> %.2f\n",
           double(amps), 0.1, 3.0);
    return 1;
  }
  return 0;
}

Status charger_set(float volts, float amps, float *set_volts, float *set_amps) {
  board_exchange_begin();
  // A charger switched on after a setting that did not reach the board
  // would charge with the setting it had before: each step goes only after
  // the one before it worked.
  Status r = check_reported();
  if (r == 0) r = board_command_16bit(CMD_SET_CHARGE_VOLTAGE, value_to_raw(volts, SCALE_BATTERY_V));
  if (r == 0) r = board_command_16bit(CMD_SET_CHARGE_CURRENT, value_to_raw(amps, SCALE_CURRENT));

  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  // Without the register's other bits there is nothing safe to send back.
  if (r == 0) r = board_read(REG_CHARGER, 1, block, BoardMode::Application);
  if (r == 0) r = board_command_8bit(CMD_SET_CHARGER, block[0] | CHARGER_ON);

  if (r == 0) {
    r |= board_read(REG_CHARGE_VOLTAGE, 2, block, BoardMode::Application);
    *set_volts = raw_to_battery_volts(get_le16(block));
    r |= board_read(REG_CHARGE_CURRENT, 2, block, BoardMode::Application);
    *set_amps = raw_to_current(get_le16(block));
  }
  board_exchange_end();
  return r;
}

Status charger_on_command(float volts, float amps) {
  if (charger_check(volts, amps) != 0) return 1;
  float set_volts = 0, set_amps = 0;
  Status r = charger_set(volts, amps, &set_volts, &set_amps);
  if (r == 0)
    printf("Charger enabled(%.2fV,%.1fA)\n", double(set_volts), double(set_amps));
  else
    puts(CHARGER_FAILED);
  return r;
}

Status sleep_command(int seconds, bool (*rtc_wakes)()) {
  if (delay_refused(seconds)) return 1;
  seconds = warned_delay(seconds);
  uint8_t image[REGISTER_IMAGE_SIZE] = {};
  Status r = read_reported(0, REGISTER_IMAGE_SIZE, image);
  if (r != 0) return r;
  // The listing says what the board was asked to do: it comes once the
  // board has taken the command, and not at all when it has not.
  r = set_delay_then(CMD_SLEEP, seconds);
  if (r != 0) return r;
  printf("Powering down in %d seconds\n", seconds);
  print_poweroff_advice();
  BoardReadings board;
  board_readings_from_image(image, &board);
  printf("Wake up sources are ");
  printf("Push Button ");
  if (board.wake_rtc && (!rtc_wakes || rtc_wakes())) printf(",RTC");
  if (board.wake_solar) printf(",Solar Panel Voltage");
  if (board.wake_battery) printf(",Battery Voltage");
  printf("\n");
  print_charger_line(board);
  return 0;
}

Status power_cycle_command(int seconds) {
  if (delay_refused(seconds)) return 1;
  seconds = warned_delay(seconds);
  Status r = check_reported();
  if (r == 0) r = set_delay_then(CMD_POWER_CYCLE, seconds);
  if (r != 0) return r;
  printf("Power Cycle in %d seconds\n", seconds);
  print_poweroff_advice();
  return 0;
}
