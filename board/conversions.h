// Conversions between the board's raw register values and volts, amperes and
// degrees. The results are floats, and the roundings to float at each fixed
// step decide the digits the reports print.
#pragma once

#include <cstdint>

float raw_to_battery_volts(unsigned raw);
float raw_to_solar_volts(unsigned raw);
float raw_to_current(unsigned raw);
float raw_to_celsius(unsigned raw);
float celsius_to_fahrenheit(float celsius);

// A setting typed by the user as the raw count sent with its command, for one
// of the SCALE_ constants. Truncates toward zero; beyond the int32 range it
// gives the nearest limit, and NaN gives 0.
int32_t value_to_raw(float value, double scale);
