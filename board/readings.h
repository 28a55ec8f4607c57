// What the board reports, gathered into plain values: a report's text and
// its machine-readable forms come from the same read.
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
// Prints nothing of its own (the board link says what failed).
Status board_read_application(int reg, int length, uint8_t *block);

// 0 for FAN_OFF, else 50, 75 or 100.
int fan_percent(int fan_code);
