// The board's measured and set values, one row a value: where it is read,
// how it is converted and rounded, and the names each output format gives
// it. The text, JSON, metrics and NUT forms in cli/ all print from this
// table; the reads here print nothing.
#pragma once

#include "board/readings.h"
#include "bus/status.h"

enum class Reading {
  BatteryV,
  SolarV,
  SolarA,
  Current5V,
  TemperatureC,
  TemperatureF,
  ChargeV,  // the charger's settings
  ChargeA,
  SolarWakeV,  // the wake-up thresholds
  BatteryWakeV,
};
constexpr int READING_COUNT = 10;

struct ReadingRow {
  Reading id;
  int reg;  // a u16, low byte first
  float (*convert)(unsigned raw);
  float BoardReadings::*field;
  int decimals;  // the digits after the point in every format
  // Its label in the text reports, printed before the value; null where
  // the text shows it with another value (the charger's settings, degrees
  // Fahrenheit).
  const char *text_label;
  const char *json_key;
  // The Prometheus series: its name before the unit, the unit, and its
  // help; null name for no series. A `metric_source` makes it one series
  // of the labelled family `metric`, {source="..."}.
  const char *metric;
  const char *unit;
  const char *help;
  const char *metric_source;
  const char *nut;  // its Network UPS Tools variable, or null
};

const ReadingRow &reading_row(Reading id);

// Decodes a 72-byte register image.
void board_readings_from_image(const uint8_t *image, BoardReadings *readings);
// Reads the register image and checks its signature, as
// board_read_application; on failure leaves `readings` unwritten.
Status board_read_readings(BoardReadings *readings);
// The value of `id` in readings decoded from the register image.
float reading_value(const BoardReadings &r, Reading id);

// One reading read from its register, after a read of the application's
// signature; the Status of the read or of the check.
Status read_reading(Reading id, float *value);
// IO_1 to IO_4's raw input counts.
Status read_io_inputs(unsigned values[IO_LINES]);
// IO_1 to IO_4's directions (true = input).
Status read_io_directions(bool input[IO_LINES]);
