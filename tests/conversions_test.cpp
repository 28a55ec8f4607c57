/*
 * Holds the conversions between raw register counts and physical units to exact results, so that a
 * change in float rounding shows up. Tables list readings with the float and the digits each must
 * give, and settings with the integer count each must become; the tests walk the tables and name
 * the row that fails. A last sweep checks the three linear conversions against a long-hand
 * calculation for every 16-bit count. The tests share only constant tables, so their order does
 * not matter.
 */
#include "board/conversions.h"
#include "board/registers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// The format must hold exactly one floating-point conversion, since one double is all that is
// passed. Even the largest float with a sign and two decimals takes 43 characters, which fits the
// buffer.
std::string format(const char *fmt, float value) {
  char text[64];
  snprintf(text, sizeof text, fmt, double(value));
  return text;
}

// Comparing bit patterns allows no tolerance: neighbouring floats differ, and so do 0.0 and -0.0.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

struct Reading {
  const char *what;
  float (*convert)(unsigned);
  unsigned raw;
  // Written with enough digits to name one single float, because the comparison is bit for bit.
  float expected;
  const char *fmt;
  const char *text;
};

// Several rows sit on a rounding edge. Battery 124 is 2.0 V plus 0.005: the float is 2.0050001,
// just above the half, and prints 2.01. Battery 1860 gives 30.004999, just below it, and prints
// 30.00.
const Reading readings[] = {
    {"battery 0", raw_to_battery_volts, 0, 0.004999999888241291f, "%.2f", "0.00"},
    {"solar 0", raw_to_solar_volts, 0, 0.004999999888241291f, "%.2f", "0.00"},
    {"current 0", raw_to_current, 0, 0.004999999888241291f, "%.2f", "0.00"},
    {"battery 31", raw_to_battery_volts, 31, 0.5049999952316284f, "%.2f", "0.50"},
    {"battery 124", raw_to_battery_volts, 124, 2.005000114440918f, "%.2f", "2.01"},
    {"battery 372", raw_to_battery_volts, 372, 6.005000114440918f, "%.2f", "6.01"},
    {"battery 744", raw_to_battery_volts, 744, 12.005000114440918f, "%.2f", "12.01"},
    {"battery 1860", raw_to_battery_volts, 1860, 30.0049991607666f, "%.2f", "30.00"},
    {"solar 1023", raw_to_solar_volts, 1023, 33.005001068115234f, "%.2f", "33.01"},
    {"current 198", raw_to_current, 198, 1.0029839277267456f, "%.1f", "1.0"},
    {"current 1023", raw_to_current, 1023, 5.161250114440918f, "%.2f", "5.16"},
    {"current 1023 one decimal", raw_to_current, 1023, 5.161250114440918f, "%.1f", "5.2"},
    {"celsius 0", raw_to_celsius, 0, -165.7075653076172f, "%.0f", "-166"},
    {"celsius 300", raw_to_celsius, 300, 17.576881408691406f, "%.0f", "18"},
    {"celsius 1023", raw_to_celsius, 1023, 459.2923889160156f, "%.0f", "459"},
};

struct Fahrenheit {
  float celsius;
  float expected;
  const char *text;
};

// The inputs are the Celsius floats expected in the readings table, so the two steps chain:
// 17.576881 * 1.8 + 32 is 63.638386, printed as 64.
const Fahrenheit fahrenheits[] = {
    {-165.7075653076172f, -266.27362060546875f, "-266"},
    {17.576881408691406f, 63.63838577270508f, "64"},
    {459.2923889160156f, 858.726318359375f, "859"},
};

struct Setting {
  const char *what;
  float value;
  double scale;
  int32_t raw;
};

// Fractions are dropped, not rounded: 14.4 V at 62 counts per volt is 892.8 and becomes 892.
// Values beyond int32 stop at its limits, and a NaN becomes 0.
const Setting settings[] = {
    {"2.5 A", 2.5f, SCALE_CURRENT, 495},
    {"1.25 A", 1.25f, SCALE_CURRENT, 247},
    {"3.0 A", 3.0f, SCALE_CURRENT, 595},
    {"0.1 A", 0.1f, SCALE_CURRENT, 19},
    {"6.0 V battery", 6.0f, SCALE_BATTERY_V, 372},
    {"30.0 V battery", 30.0f, SCALE_BATTERY_V, 1860},
    {"14.4 V battery", 14.4f, SCALE_BATTERY_V, 892},
    {"12.0 V solar", 12.0f, SCALE_SOLAR_V, 372},
    {"2200.0 V solar", 2200.0f, SCALE_SOLAR_V, 68200},
    {"above the int32 range", 1e30f, SCALE_CURRENT, std::numeric_limits<int32_t>::max()},
    {"below the int32 range", -1e30f, SCALE_CURRENT, std::numeric_limits<int32_t>::min()},
    {"infinity", std::numeric_limits<float>::infinity(), SCALE_BATTERY_V,
     std::numeric_limits<int32_t>::max()},
    {"negative values truncate toward zero", -2.5f, SCALE_CURRENT, -495},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), SCALE_SOLAR_V, 0},
};

}  // namespace

TEST(Conversions, readings_are_the_listed_floats_and_print_the_listed_digits) {
  for (const auto &r : readings) {
    float got = r.convert(r.raw);
    EXPECT_EQ(bits(got), bits(r.expected)) << r.what << ": " << format("%.17g", got);
    EXPECT_EQ(format(r.fmt, got), r.text) << r.what;
  }
}

TEST(Conversions, fahrenheit_of_the_listed_celsius_readings) {
  for (const auto &f : fahrenheits) {
    float got = celsius_to_fahrenheit(f.celsius);
    EXPECT_EQ(bits(got), bits(f.expected)) << f.celsius << ": " << format("%.17g", got);
    EXPECT_EQ(format("%.0f", got), f.text) << f.celsius;
  }
}

TEST(Conversions, settings_become_truncated_saturated_raw_counts) {
  for (const auto &s : settings) EXPECT_EQ(value_to_raw(s.value, s.scale), s.raw) << s.what;
}

TEST(Conversions, the_low_sixteen_bits_of_a_setting_are_what_its_command_sends) {
  EXPECT_EQ(value_to_raw(6.0f, SCALE_BATTERY_V) & 0xFF, 0x74);
  EXPECT_EQ(value_to_raw(6.0f, SCALE_BATTERY_V) >> 8 & 0xFF, 0x01);
  EXPECT_EQ(value_to_raw(30.0f, SCALE_BATTERY_V) & 0xFF, 0x44);
  EXPECT_EQ(value_to_raw(30.0f, SCALE_BATTERY_V) >> 8 & 0xFF, 0x07);
  // 68200 is 0x10A68 and needs 17 bits. The two bytes keep only 0x0A68, which is 2664 counts or
  // about 85.9 V.
  EXPECT_EQ(value_to_raw(2200.0f, SCALE_SOLAR_V) & 0xFF, 0x68);
  EXPECT_EQ(value_to_raw(2200.0f, SCALE_SOLAR_V) >> 8 & 0xFF, 0x0A);
}

namespace {

// The same float steps taken long-hand: every intermediate is forced through
// a volatile of its own type, so nothing can be kept wider or fused.
float reference_linear(unsigned raw, double scale) {
  // Counts up to 0xFFFF are exact in a float, so no rounding happens before the multiplication.
  volatile float count = static_cast<float>(static_cast<int>(raw));
  volatile double widened = count;
  volatile double product = widened * scale;
  // The product is rounded to float before 0.005 is added, so the result is narrowed twice. Adding
  // in double first could end on a neighbouring float.
  volatile float scaled = static_cast<float>(product);
  volatile double rewidened = scaled;
  volatile double shifted = rewidened + 0.005;
  volatile float result = static_cast<float>(shifted);
  return result;
}

}  // namespace

TEST(Conversions, every_raw_value_of_each_linear_scale_gives_and_prints_the_float_steps_result) {
  struct Scale {
    const char *what;
    float (*convert)(unsigned);
    double scale;
  };
  // Celsius is absent because the reference only models a scale plus 0.005, and a raw 0 there
  // gives about -165.7.
  const Scale scales[] = {
      {"battery", raw_to_battery_volts, SCALE_BATTERY_V},
      {"solar", raw_to_solar_volts, SCALE_SOLAR_V},
      {"current", raw_to_current, SCALE_CURRENT},
  };
  for (const auto &s : scales) {
    int mismatches = 0;
    for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
      float want = reference_linear(raw, s.scale);
      float got = s.convert(raw);
      // The counter goes up on each mismatch, but only the first five are printed, so a wrong
      // scale does not flood the log with 65536 lines.
      if ((bits(got) != bits(want) || format("%.2f", got) != format("%.2f", want)) &&
          ++mismatches <= 5)
        ADD_FAILURE() << s.what << " raw " << raw << ": " << format("%.9g", got)
                      << " instead of " << format("%.9g", want);
    }
    EXPECT_EQ(mismatches, 0) << s.what;
  }
}
