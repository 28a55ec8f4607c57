// What the board reports, gathered into plain values: the reads of the
// reports, each printing its failure line, so that a report's text and its
// machine-readable form come from the same read.
#pragma once

#include "bus/status.h"

#include <cstdint>

// The digits after the point that the text reports show for each kind of
// reading; the machine-readable forms round the same way.
constexpr int VOLTS_DECIMALS = 2;
constexpr int AMPS_DECIMALS = 2;
constexpr int CHARGE_AMPS_DECIMALS = 1;  // the charger line: On(13.81V,2.0A)
constexpr int DEGREES_DECIMALS = 0;

// IO_1 to IO_4; the reports show no more.
constexpr int IO_LINES = 4;

struct BoardReadings {
  float battery_v;
  float solar_v;
  float solar_a;
  float current_5v_a;
  float temperature_c;
  float temperature_f;
  bool charger_on;
  float charge_v;  // the charger's settings
  float charge_a;
  int fan_percent;  // 0 when off, else 50, 75 or 100
  bool flash_error;
  bool adc_error;
  bool io_input[IO_LINES];  // direction: true = input
  bool io_output_high[IO_LINES];
  unsigned io_value[IO_LINES];  // raw input counts
  bool wake_rtc;
  bool wake_solar;
  bool wake_battery;
  float solar_wake_v;  // the wake-up thresholds
  float battery_wake_v;
  uint8_t fw_rev;  // revision bytes: major in the high nibble
  uint8_t btldr_rev;
  uint8_t pcb_rev;
  int pcba;
  unsigned pcode;
  int i2c_address;
};

// board_read in Application mode of a board that answers with its
// application's signature: a block from register 0 is checked itself, any
// other block follows a read of the signature (board_check_application).
// Prints "Error: Read Failed" when the read or the check fails.
Status read_reported(int reg, int length, uint8_t *block);
// board_check_application before a command that reads nothing else first;
// prints "Error: Read Failed" when it fails.
Status check_reported();
// The 72-byte register image with its signature checked; prints "Error: Read
// Failed" when the read or the check fails.
Status read_checked_image(uint8_t *image);

// Decodes a 72-byte register image.
void board_readings_from_image(const uint8_t *image, BoardReadings *readings);
// Reads the register image and checks its signature; on failure prints
// "Error: Read Failed" (after the board link's own line) and leaves
// `readings` unwritten.
Status board_read_readings(BoardReadings *readings);
// One 16-bit reading at `reg`, converted; as read_reported on failure.
Status read_reading(int reg, float (*convert)(unsigned), float *value);
// IO_1 to IO_4's raw input counts; as read_reported on failure.
Status read_io_inputs(unsigned values[IO_LINES]);
// IO_1 to IO_4's directions (true = input); as read_reported on failure.
Status read_io_directions(bool input[IO_LINES]);
// 0 for FAN_OFF, else 50, 75 or 100.
int fan_percent(int fan_code);
