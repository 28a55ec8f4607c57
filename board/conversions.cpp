#include "board/conversions.h"

#include "board/registers.h"

#include <cmath>
#include <limits>

namespace {

float linear(unsigned raw, double scale) {
  float f = float(raw);
  float p = float(double(f) * scale);
  return float(double(p) + 0.005);
}

}  // namespace

float raw_to_battery_volts(unsigned raw) { return linear(raw, SCALE_BATTERY_V); }
float raw_to_solar_volts(unsigned raw) { return linear(raw, SCALE_SOLAR_V); }
float raw_to_current(unsigned raw) { return linear(raw, SCALE_CURRENT); }

float raw_to_celsius(unsigned raw) {
  double d = double(float(raw));
  d = d * 3.3;
  d = d / 1023.0;
  d = d - 3.3;
  d = d + 2.636;
  d = d - 0.2112;
  float t1 = float(d);
  float t2 = float(double(t1) / 0.00528);
  return float(double(t2) + 0.05);
}

float celsius_to_fahrenheit(float celsius) {
  double d = double(celsius) * 1.8;
  d = d + 32.0;
  return float(d);
}

int32_t value_to_raw(float value, double scale) {
  double q = double(value) / scale;
  if (std::isnan(q)) return 0;
  if (q >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (q <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(q);
}
