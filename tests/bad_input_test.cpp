// Bad input on every option: a value left out, not a number, too large,
// negative, in hexadecimal and in decimal. (A value missing at the end of
// the line is refused before anything runs: see the front end's tests.)
#include "board/registers.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Boards at 0x00 (the default address) and 0x41.
json two_boards() {
  json w = traced_world();
  w["boards"] = json::array({board_at(0x00), board_at(0x41)});
  return w;
}

std::string first_line(const std::string &out) { return out.substr(0, out.find('\n')); }

// Where the run went and what reached the board as parameters: the address
// of the first transfer, then every write to REG_PARAM_LO and REG_PARAM_HI;
// "-" when nothing crossed the bus.
std::string reached(const SimRun &r) {
  std::vector<json> t = transfers(r);
  if (t.empty()) return "-";
  char buf[16];
  snprintf(buf, sizeof buf, "0x%02x:", t[0]["addr"].get<int>());
  std::string s = buf;
  for (const json &e : t) {
    if (e["op"] != "write" || e["addr"] == 0x6F || e["bytes"].size() != 2) continue;
    int reg = e["bytes"][0];
    if (reg != REG_PARAM_LO && reg != REG_PARAM_HI) continue;
    snprintf(buf, sizeof buf, " %d=%02x", reg, e["bytes"][1].get<int>());
    s += buf;
  }
  return s;
}

struct Case {
  std::vector<std::string> args;
  int exit;
  std::string first_line;
  std::string reached;
  std::string err = "";  // the warnings and reasons on standard error
};

// The warnings for input that is taken otherwise than typed.
std::string not_a_number(const std::string &option, const std::string &text) {
  return "tarnlet: " + option + ": '" + text + "' is not a number (read as 0)\n";
}
std::string io_taken(long long io, const std::string &as) {
  return "tarnlet: IO number " + std::to_string(io) + ": not 1 to 4 (taken as " + as + ")\n";
}
std::string delay_taken(long long seconds) {
  return "tarnlet: delay " + std::to_string(seconds) + " s: " +
         (seconds < 0 ? "below 0, nothing sent (give 0 to 255 seconds)\n" : "above 255 (taken as 255)\n");
}
const std::string NO_LINE = "no line: nothing changes";
// The default board's panel (18.06 V) and battery (12.90 V) stand above
// thresholds of 5.50 V and 12.50 V.
const std::string ALREADY_ABOVE =
    "tarnlet: Solar Panel wake-up threshold 5.50 V: the source already stands at 18.07 V (the "
    "board may wake the Pi as soon as it cuts the power)\n"
    "tarnlet: Battery wake-up threshold 12.50 V: the source already stands at 12.91 V (the board "
    "may wake the Pi as soon as it cuts the power)\n";
std::string negative_threshold(const std::string &source, const std::string &volts) {
  return "tarnlet: " + source + " wake-up threshold " + volts + " V: negative, taken as 0 (the " +
         source + " will not wake the Pi)\n";
}

std::string negative_rtc_time(const std::string &seconds) {
  return "tarnlet: RTC wake-up time " + seconds + " s: negative, taken as 0 (the RTC will not wake the Pi)\n";
}

void check(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SimRun r = run_sim(two_boards(), c.args);
    std::string what = json(c.args).dump();
    EXPECT_EQ(r.exit_code, c.exit) << what << "\n" << r.out;
    EXPECT_EQ(first_line(r.out), c.first_line) << what;
    EXPECT_EQ(reached(r), c.reached) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

std::string no_answer_at(const char *address) {
  return std::string("tarnlet: board at ") + address +
         ": no answer: NACK (run tarnlet -i2c_find to look for the board)\n";
}

const std::string HUGE = "99999999999999999999";  // beyond 64 bits: the int limit

// The line that refuses an integer value not written whole, before the bus
// is touched: `after` is what follows its digits; NO_DIGITS and OUT_OF_RANGE
// stand for the other two faults.
const std::string NO_DIGITS = "\x01", OUT_OF_RANGE = "\x02";
const std::string DECIMAL_DIGITS = "write a whole number in decimal digits and no unit";
const std::string HEX_DIGITS = "write the address in hexadecimal digits, e.g. 41 or 0x41";
std::string not_whole(const std::string &option, const std::string &text, const std::string &after,
                      const std::string &how = DECIMAL_DIGITS) {
  const std::string start = "tarnlet: " + option + ": '" + text + "' ";
  if (after == NO_DIGITS) return start + "is not a number (" + how + ")\n";
  if (after == OUT_OF_RANGE)
    return start + "is out of range: an integer runs from -2147483648 to 2147483647 (tarnlet -help says what " +
           option + " takes)\n";
  return start + "is not a number: '" + after + "' follows " + text.substr(0, text.size() - after.size()) +
         " (" + how + ")\n";
}
std::string not_hex(const std::string &option, const std::string &text, const std::string &after) {
  return not_whole(option, text, after, HEX_DIGITS);
}

TEST(BadInput, decimal_integers_are_read_whole_and_clamped_where_the_command_clamps) {
  check({
      // A value left out takes the next entry: "-status" is no number, and
      // neither command runs.
      {{"-fan_speed", "-status"}, 1, "", "-", not_whole("-fan_speed", "-status", NO_DIGITS)},
      {{"-fan_speed", "fast"}, 1, "", "-", not_whole("-fan_speed", "fast", NO_DIGITS)},
      {{"-fan_speed", HUGE}, 1, "", "-", not_whole("-fan_speed", HUGE, OUT_OF_RANGE)},
      {{"-fan_speed", "-75"}, 0, "", "0x00: 67=00"},
      {{"-fan_speed", "0x4B"}, 1, "", "-", not_whole("-fan_speed", "0x4B", "x4B")},  // base 10 stops at the x
      {{"-fan_speed", "75"}, 0, "", "0x00: 67=02"},
      {{"-fan_speed", "75%"}, 1, "", "-", not_whole("-fan_speed", "75%", "%")},
      {{"-fan_speed", " 75"}, 0, "", "0x00: 67=02"},  // leading blanks are no part of the number

      // The board's IO_DIRECTION is 0x0F: direction 0 clears the IO's bit.
      {{"-io_set_direction", "2", "-status"}, 1, "", "-", not_whole("-io_set_direction", "-status", NO_DIGITS)},
      {{"-io_set_direction", "two", "0"}, 1, "", "-", not_whole("-io_set_direction", "two", NO_DIGITS)},
      {{"-io_set_direction", HUGE, "0"}, 1, "", "-", not_whole("-io_set_direction", HUGE, OUT_OF_RANGE)},
      {{"-io_set_direction", "-2", "0"}, 0, "", "0x00: 67=0f", io_taken(-2, NO_LINE)},   // a negative io: no bit
      {{"-io_set_direction", "0x3", "0"}, 1, "", "-", not_whole("-io_set_direction", "0x3", "x3")},
      {{"-io_set_direction", "3", "0"}, 0, "", "0x00: 67=0b"},
      {{"-io_set_direction", "2", "in"}, 1, "", "-", not_whole("-io_set_direction", "in", NO_DIGITS)},
      {{"-io_set_direction", "2", HUGE}, 1, "", "-", not_whole("-io_set_direction", HUGE, OUT_OF_RANGE)},
      {{"-io_set_direction", "2", "-1"}, 0, "", "0x00: 67=0f"},
      {{"-io_set_direction", "2", "2147483647"}, 0, "", "0x00: 67=0f"},   // odd: input
      {{"-io_set_direction", "2", "0x1"}, 1, "", "-", not_whole("-io_set_direction", "0x1", "x1")},
      // Each value that is no number says so.
      {{"-io_set_direction", "two", "in"}, 1, "", "-",
       not_whole("-io_set_direction", "two", NO_DIGITS) + not_whole("-io_set_direction", "in", NO_DIGITS)},

      // IO_OUTPUT is 0x00: an odd level sets the IO's bit.
      {{"-io_out", "3", "-status"}, 1, "", "-", not_whole("-io_out", "-status", NO_DIGITS)},
      {{"-io_out", "three", "1"}, 1, "", "-", not_whole("-io_out", "three", NO_DIGITS)},
      {{"-io_out", "2147483647", "1"}, 0, "", "0x00: 67=01", io_taken(2147483647, "IO_1")},   // INT_MAX % 6 = 1
      {{"-io_out", "-3", "1"}, 0, "", "0x00: 67=00", io_taken(-3, NO_LINE)},
      {{"-io_out", "0x3", "1"}, 1, "", "-", not_whole("-io_out", "0x3", "x3")},
      {{"-io_out", "3", "1"}, 0, "", "0x00: 67=04"},
      {{"-io_out", "3", "high"}, 1, "", "-", not_whole("-io_out", "high", NO_DIGITS)},
      {{"-io_out", "3", "-" + HUGE}, 1, "", "-", not_whole("-io_out", "-" + HUGE, OUT_OF_RANGE)},
      {{"-io_out", "3", "-2147483648"}, 0, "", "0x00: 67=00"},       // INT_MIN is even

      // The delay is clamped to 255 seconds; a value that is no number would
      // cut the power at once as 0, or at its first digits: refused.
      {{"-sleep", "-status"}, 1, "", "-", not_whole("-sleep", "-status", NO_DIGITS)},
      {{"-sleep", "soon"}, 1, "", "-", not_whole("-sleep", "soon", NO_DIGITS)},
      {{"-sleep", ""}, 1, "", "-", not_whole("-sleep", "", NO_DIGITS)},
      {{"-sleep", HUGE}, 1, "", "-", not_whole("-sleep", HUGE, OUT_OF_RANGE)},
      {{"-sleep", "2147483647"}, 0, "Powering down in 255 seconds", "0x00: 67=ff", delay_taken(2147483647)},
      // A negative delay would cut the power at once: refused.
      {{"-sleep", "-1"}, 1, "", "-", delay_taken(-1)},
      {{"-sleep", "0x10"}, 1, "", "-", not_whole("-sleep", "0x10", "x10")},
      {{"-sleep", "16"}, 0, "Powering down in 16 seconds", "0x00: 67=10"},
      {{"-power_cycle", "-status"}, 1, "", "-", not_whole("-power_cycle", "-status", NO_DIGITS)},
      {{"-power_cycle", "soon"}, 1, "", "-", not_whole("-power_cycle", "soon", NO_DIGITS)},
      {{"-power_cycle", HUGE}, 1, "", "-", not_whole("-power_cycle", HUGE, OUT_OF_RANGE)},
      {{"-power_cycle", "-" + HUGE}, 1, "", "-", not_whole("-power_cycle", "-" + HUGE, OUT_OF_RANGE)},
      {{"-power_cycle", "-2147483648"}, 1, "", "-", delay_taken(-2147483648LL)},
      {{"-power_cycle", "-5"}, 1, "", "-", delay_taken(-5)},
      {{"-power_cycle", "0x10"}, 1, "", "-", not_whole("-power_cycle", "0x10", "x10")},
      {{"-power_cycle", "16"}, 0, "Power Cycle in 16 seconds", "0x00: 67=10"},
      // A command that a later one replaces does not run: its values are not
      // looked at.
      {{"-sleep", "0x10", "-battery_v"}, 0, "12.91", "0x00:"},
  });
}

// Each integer option, each value in its place: what is not an integer
// written whole in the option's base is refused before the bus is touched,
// with nothing on standard output.
TEST(BadInput, each_integer_option_refuses_a_value_not_written_whole_in_its_base) {
  struct Place {
    std::string option;
    std::vector<std::string> before, after;  // the entries around the value
    bool hex;
  };
  const Place places[] = {
      {"-i2c_addr", {}, {"-status"}, true},
      {"-i2c_change_addr", {}, {}, true},
      {"-fan_speed", {}, {}, false},
      {"-sleep", {}, {}, false},
      {"-power_cycle", {}, {}, false},
      {"-io_set_direction", {}, {"0"}, false},
      {"-io_set_direction", {"2"}, {}, false},
      {"-io_out", {}, {"1"}, false},
      {"-io_out", {"3"}, {}, false},
  };
  struct Value {
    std::string text, after;
  };
  const std::vector<Value> decimal = {
      {"0x10", "x10"}, {"1e2", "e2"}, {"1,5", ",5"}, {"5abc", "abc"}, {"", NO_DIGITS},
      {"2147483648", OUT_OF_RANGE}, {"-2147483649", OUT_OF_RANGE}, {HUGE, OUT_OF_RANGE}};
  // 0x10, 1e2 and 5abc are hexadecimal numbers, read whole below.
  const std::vector<Value> hexadecimal = {
      {"1,5", ",5"}, {"", NO_DIGITS}, {"4g", "g"}, {"4.5", ".5"}, {"0x", "x"},
      {"80000000", OUT_OF_RANGE}, {"-80000001", OUT_OF_RANGE}, {"100000000", OUT_OF_RANGE}};
  int runs = 0;
  for (const Place &p : places) {
    for (const Value &v : p.hex ? hexadecimal : decimal) {
      std::vector<std::string> args = {p.option};
      args.insert(args.end(), p.before.begin(), p.before.end());
      args.push_back(v.text);
      args.insert(args.end(), p.after.begin(), p.after.end());
      for (bool json_form : {false, true}) {
        std::vector<std::string> line = args;
        if (json_form) line.insert(line.begin(), "--json");
        SimRun r = run_sim(two_boards(), line);
        const std::string what = json(line).dump();
        EXPECT_EQ(r.exit_code, 1) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.err, p.hex ? not_hex(p.option, v.text, v.after) : not_whole(p.option, v.text, v.after))
            << what;
        EXPECT_TRUE(trace_entries(r).empty()) << what;
        runs++;
      }
    }
  }
  EXPECT_EQ(runs, 2 * 9 * 8);
}

TEST(BadInput, hexadecimal_values_are_read_whole_in_base_16) {
  const std::string RANGE = "needs to be between 00 and 7F";
  check({
      {{"-i2c_addr", "0x10", "-battery_v"}, 1, "Error: Read Failed", "0x10:", no_answer_at("0x10")},
      {{"-i2c_addr", "1e2", "-battery_v"}, 1, "ERROR: I2C address is out of range, " + RANGE, "-",
       "tarnlet: -i2c_addr: 1e2 is above 7f, the highest seven-bit address (addresses are hexadecimal, 00 to 7f)\n"},
      {{"-i2c_addr", "5abc", "-battery_v"}, 1, "ERROR: I2C address is out of range, " + RANGE, "-",
       "tarnlet: -i2c_addr: 5abc is above 7f, the highest seven-bit address (addresses are hexadecimal, 00 to 7f)\n"},
      {{"-i2c_change_addr", "0x10"}, 0, "Changing I2C address from 0 to 10", "0x00: 67=10"},
      {{"-i2c_change_addr", "1e2"}, 1, "ERROR: I2C address(1e2) is out of range, " + RANGE, "-",
       "tarnlet: -i2c_change_addr: 1e2 is above 7f, the highest seven-bit address (addresses are hexadecimal, 00 "
       "to 7f)\n"},
      {{"-i2c_change_addr", "5abc"}, 1, "ERROR: I2C address(5abc) is out of range, " + RANGE, "-",
       "tarnlet: -i2c_change_addr: 5abc is above 7f, the highest seven-bit address (addresses are hexadecimal, 00 "
       "to 7f)\n"},
      {{"-i2c_change_addr", "7fffffff"}, 1, "ERROR: I2C address(7fffffff) is out of range, " + RANGE, "-",
       "tarnlet: -i2c_change_addr: 7fffffff is above 7f, the highest seven-bit address (addresses are "
       "hexadecimal, 00 to 7f)\n"},
  });
}

// Why an address was refused, beside the option's own line.
std::string address_above(const std::string &option, const std::string &hex) {
  return "tarnlet: " + option + ": " + hex +
         " is above 7f, the highest seven-bit address (addresses are hexadecimal, 00 to 7f)\n";
}
std::string address_below(const std::string &option, const std::string &value) {
  return "tarnlet: " + option + ": " + value + " is below 00 (addresses are hexadecimal, 00 to 7f)\n";
}
std::string address_of_rtc(const std::string &option) {
  return "tarnlet: " + option +
         ": 6f is the RTC's address, which the board is never given (tarnlet -i2c_find finds the board)\n";
}

TEST(BadInput, addresses_are_read_in_hexadecimal_and_checked_where_the_command_checks) {
  const std::string RANGE = "needs to be between 00 and 7F";
  const std::string RTC =
      "ERROR: I2C address(6f) is already used by the Real Time Clock, please choose a different address";
  check({
      // An address that names no board is refused before the bus is touched.
      {{"-i2c_addr", "-board_info"}, 1, "", "-", not_hex("-i2c_addr", "-board_info", "oard_info")},  // "-b" is -0xb
      {{"-i2c_addr", "xyz", "-board_info"}, 1, "", "-", not_hex("-i2c_addr", "xyz", NO_DIGITS)},  // would be 0, the general call
      {{"-i2c_addr", "0x41", "-board_info"}, 0, "F/W Rev \t2.3", "0x41:"},
      {{"-i2c_addr", "41", "-board_info"}, 0, "F/W Rev \t2.3", "0x41:"},
      {{"-i2c_addr", "65", "-board_info"}, 1, "Error: Read Failed", "0x65:", no_answer_at("0x65")},  // 65 is 0x65
      {{"-i2c_addr", HUGE, "-board_info"}, 1, "", "-", not_hex("-i2c_addr", HUGE, OUT_OF_RANGE)},
      {{"-i2c_addr", "-1", "-board_info"}, 1, "ERROR: I2C address is out of range, " + RANGE, "-",
       address_below("-i2c_addr", "-1")},
      {{"-i2c_addr", "200", "-battery_v"}, 1, "ERROR: I2C address is out of range, " + RANGE, "-",
       address_above("-i2c_addr", "200")},
      {{"-i2c_addr", "6f", "-charger_on", "14.4", "2.5"}, 1, RTC, "-", address_of_rtc("-i2c_addr")},
      {{"-i2c_addr", "0x6F", "-battery_v"}, 1, RTC, "-", address_of_rtc("-i2c_addr")},
      // The address to move from is checked as the change is parsed.
      {{"-i2c_addr", HUGE, "-i2c_change_addr", "21"}, 1, "", "-", not_hex("-i2c_addr", HUGE, OUT_OF_RANGE)},
      {{"-i2c_addr", "-1", "-i2c_change_addr", "21"}, 1, "ERROR: I2C address is out of range, " + RANGE, "-",
       address_below("-i2c_addr", "-1")},

      {{"-i2c_change_addr", "-status"}, 1, "", "-", not_hex("-i2c_change_addr", "-status", NO_DIGITS)},
      {{"-i2c_change_addr", "abc"}, 1, "ERROR: I2C address(abc) is out of range, " + RANGE, "-",
       address_above("-i2c_change_addr", "abc")},
      {{"-i2c_change_addr", "xyz"}, 1, "", "-", not_hex("-i2c_change_addr", "xyz", NO_DIGITS)},
      {{"-i2c_change_addr", HUGE}, 1, "", "-", not_hex("-i2c_change_addr", HUGE, OUT_OF_RANGE)},
      {{"-i2c_change_addr", "-1"}, 1, "ERROR: I2C address(ffffffff) is out of range, " + RANGE, "-",
       address_below("-i2c_change_addr", "-1")},
      {{"-i2c_change_addr", "0x6F"}, 1, RTC, "-", address_of_rtc("-i2c_change_addr")},
      {{"-i2c_change_addr", "0x21"}, 0, "Changing I2C address from 0 to 21", "0x00: 67=21"},
      {{"-i2c_change_addr", "21"}, 0, "Changing I2C address from 0 to 21", "0x00: 67=21"},
  });
}

TEST(BadInput, a_refused_board_address_prints_its_one_error_line_says_why_and_touches_no_bus) {
  const std::string RANGE = "ERROR: I2C address is out of range, needs to be between 00 and 7F\n";
  struct Row {
    std::vector<std::string> args;
    std::string out, err;
  };
  for (const Row &row : std::vector<Row>{
           {{"-i2c_addr", "6f", "-board_info"},
            "ERROR: I2C address(6f) is already used by the Real Time Clock, please choose a different address\n",
            address_of_rtc("-i2c_addr")},
           {{"-i2c_addr", "80", "-board_info"}, RANGE, address_above("-i2c_addr", "80")},
           {{"-i2c_addr", "-1", "-board_info"}, RANGE, address_below("-i2c_addr", "-1")},
       }) {
    SimRun r = run_sim(two_boards(), row.args);
    const std::string what = json(row.args).dump();
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_EQ(r.out, row.out) << what;
    EXPECT_EQ(r.err, row.err) << what;
    EXPECT_TRUE(transfers(r).empty()) << what;
  }
}

// Why -charger_on refused a setting: `what` and its value as shown, and
// "below" or "above" the limit (empty for a value that is no number).
std::string charger_refused(const std::string &what, const std::string &value, const std::string &side) {
  const bool volts = what == "voltage";
  const std::string unit = volts ? "V" : "A";
  const std::string range = volts ? "6.00 to 30.00 V" : "0.10 to 3.00 A";
  const std::string start = "tarnlet: -charger_on: the " + what + " " + value;
  if (side.empty()) return start + " is not a number, nothing sent (the charger takes " + range + ")\n";
  const std::string limit = side == "below" ? (volts ? "6.00" : "0.10") : (volts ? "30.00" : "3.00");
  return start + " " + unit + " is " + side + " " + limit + " " + unit + ", nothing sent (the charger takes " +
         range + ")\n";
}

TEST(BadInput, decimal_values_are_read_like_strtod_and_the_range_checks_refuse_what_is_not_a_number_with_the_reason) {
  const std::string VOLTS = "ERROR: Battery voltage is out of range(";
  const std::string AMPS = "ERROR: Battery charger current(";
  check({
      {{"-charger_on", "14.4", "-status"}, 1, AMPS + "0.00) is out of range, must be 0.10 -> 3.00", "-",
       not_a_number("-charger_on", "-status") + charger_refused("current", "0.00", "below")},
      {{"-charger_on", "high", "2"}, 1, VOLTS + "0.00), must be 6.00 -> 30.00", "-",
       not_a_number("-charger_on", "high") + charger_refused("voltage", "0.00", "below")},
      {{"-charger_on", "nan", "2"}, 1, VOLTS + "nan), must be 6.00 -> 30.00", "-", charger_refused("voltage", "nan", "")},
      {{"-charger_on", "1e99", "2"}, 1, VOLTS + "inf), must be 6.00 -> 30.00", "-", charger_refused("voltage", "inf", "above")},
      {{"-charger_on", "-14.4", "2"}, 1, VOLTS + "-14.40), must be 6.00 -> 30.00", "-",
       charger_refused("voltage", "-14.40", "below")},
      {{"-charger_on", "40", "2.5"}, 1, VOLTS + "40.00), must be 6.00 -> 30.00", "-",
       charger_refused("voltage", "40.00", "above")},
      {{"-charger_on", "14.4", "much"}, 1, AMPS + "0.00) is out of range, must be 0.10 -> 3.00", "-",
       not_a_number("-charger_on", "much") + charger_refused("current", "0.00", "below")},
      {{"-charger_on", "14.4", "nan"}, 1, AMPS + "nan) is out of range, must be 0.10 -> 3.00", "-",
       charger_refused("current", "nan", "")},
      {{"-charger_on", "14.4", "-nan"}, 1, AMPS + "-nan) is out of range, must be 0.10 -> 3.00", "-",
       charger_refused("current", "-nan", "")},
      {{"-charger_on", "14.4", "1e99"}, 1, AMPS + "inf) is out of range, must be 0.10 -> 3.00", "-",
       charger_refused("current", "inf", "above")},
      {{"-charger_on", "14.4", "-2"}, 1, AMPS + "-2.00) is out of range, must be 0.10 -> 3.00", "-",
       charger_refused("current", "-2.00", "below")},
      // strtod reads hexadecimal too: 0x1C is 28 V and 0x2 is 2 A.
      {{"-charger_on", "0x1C", "0x2"}, 0, "Charger enabled(28.00V,2.0A)", "0x00: 67=c8 68=06 67=8c 68=01 67=01"},
      {{"-charger_on", "28", "2"}, 0, "Charger enabled(28.00V,2.0A)", "0x00: 67=c8 68=06 67=8c 68=01 67=01"},

      {{"-set_wake_up_sources", "5.5", "12.5", "-status"}, 0, "Solar Panel \t 5.50",
       "0x00: 67=aa 68=00 67=07 68=03 67=06", not_a_number("-set_wake_up_sources", "-status") + ALREADY_ABOVE},
      // No digits: 0, which disables the source; the flags still go out.
      {{"-set_wake_up_sources", "sun", "cell", "soon"}, 0, "Solar Panel \t Disabled", "0x00: 67=00", not_a_number("-set_wake_up_sources", "sun") +
           not_a_number("-set_wake_up_sources", "cell") + not_a_number("-set_wake_up_sources", "soon")},
      {{"-set_wake_up_sources", "nan", "0", "0"}, 1, "ERROR: Solar Panel wake-up threshold nan is not a number",
       "0x00: 67=00"},
      {{"-set_wake_up_sources", "0", "-nan", "0"}, 1, "Solar Panel \t Disabled", "0x00: 67=00"},
      {{"-set_wake_up_sources", "1e99", "0", "0"}, 1,
       "ERROR: Solar Panel wake-up threshold inf V is too high; the largest accepted is 2114.06 V", "0x00: 67=00"},
      // Refused: the board's RTC source stays off.
      {{"-set_wake_up_sources", "0", "0", "1e99"}, 1, "Solar Panel \t Disabled", "0x00: 67=00"},
      {{"-set_wake_up_sources", "-5.5", "-12.5", "-60"}, 0, "Solar Panel \t Disabled", "0x00: 67=00",
       negative_threshold("Solar Panel", "-5.50") + negative_threshold("Battery", "-12.50") + negative_rtc_time("-60")},
      // The RTC's time alone: the RTC wake goes off, and says why.
      {{"-set_wake_up_sources", "0", "0", "-5"}, 0, "Solar Panel 	 Disabled", "0x00: 67=00", negative_rtc_time("-5")},
      {{"-set_wake_up_sources", "0", "0", "-0.5"}, 0, "Solar Panel 	 Disabled", "0x00: 67=00", negative_rtc_time("-0.5")},
      {{"-set_wake_up_sources", "0x5.8", "0xC.8", "0"}, 0, "Solar Panel \t 5.50",
       "0x00: 67=aa 68=00 67=07 68=03 67=06", ALREADY_ABOVE},
      {{"-set_wake_up_sources", "5.5", "12.5", "0"}, 0, "Solar Panel \t 5.50",
       "0x00: 67=aa 68=00 67=07 68=03 67=06", ALREADY_ABOVE},
  });
}

// What follows the number of a decimal value refuses it: a decimal comma
// would otherwise set 14 V for "14,4", a unit pass unseen.
std::string not_a_decimal(const std::string &option, const std::string &text, const std::string &after) {
  return "tarnlet: " + option + ": '" + text + "' is not a number: '" + after + "' follows " +
         text.substr(0, text.size() - after.size()) + " (write decimals with a point and no unit, e.g. 14.4)\n";
}

TEST(BadInput, a_decimal_value_with_anything_after_its_number_is_refused_and_nothing_is_sent) {
  check({
      {{"-charger_on", "14,4", "1,5"}, 1, "", "-",
       not_a_decimal("-charger_on", "14,4", ",4") + not_a_decimal("-charger_on", "1,5", ",5")},
      {{"-charger_on", "14.4V", "2"}, 1, "", "-", not_a_decimal("-charger_on", "14.4V", "V")},
      {{"-charger_on", "14.4", "2.5 "}, 1, "", "-", not_a_decimal("-charger_on", "2.5 ", " ")},
      {{"-charger_on", "0x1Cp0V", "2"}, 1, "", "-", not_a_decimal("-charger_on", "0x1Cp0V", "V")},
      {{"--json", "-charger_on", "14,4", "2"}, 1, "", "-", not_a_decimal("-charger_on", "14,4", ",4")},
      {{"-set_wake_up_sources", "16,5", "12,8", "0"}, 1, "", "-",
       not_a_decimal("-set_wake_up_sources", "16,5", ",5") + not_a_decimal("-set_wake_up_sources", "12,8", ",8")},
      {{"-set_wake_up_sources", "5.5", "12.5", "60s"}, 1, "", "-", not_a_decimal("-set_wake_up_sources", "60s", "s")},
      // A command that a later one replaces does not run: its values are not
      // looked at.
      {{"-charger_on", "14,4", "2", "-battery_v"}, 0, "12.91", "0x00:"},
  });
}

TEST(BadInput, input_taken_otherwise_than_typed_says_so_in_one_line_on_standard_error) {
  check({
      // IO_DIRECTION is 0x0F and IO_OUTPUT 0x00 on both boards.
      {{"-io_out", "5", "1"}, 0, "", "0x00: 67=10", io_taken(5, "bit 4 of the register, no IO line")},
      {{"-io_out", "7", "1"}, 0, "", "0x00: 67=01", io_taken(7, "IO_1")},
      {{"-io_out", "10", "1"}, 0, "", "0x00: 67=08", io_taken(10, "IO_4")},
      {{"-io_set_direction", "6", "0"}, 0, "", "0x00: 67=0e", io_taken(6, "IO_1")},
      {{"-power_cycle", "300"}, 0, "Power Cycle in 255 seconds", "0x00: 67=ff", delay_taken(300)},
      // Above 7 bits: refused, not taken as the low bits.
      {{"-i2c_addr", "80", "-board_info"}, 1, "ERROR: I2C address is out of range, needs to be between 00 and 7F", "-",
       address_above("-i2c_addr", "80")},
      {{"-i2c_addr", "c1", "-fan_speed", "75"}, 1,
       "ERROR: I2C address is out of range, needs to be between 00 and 7F", "-", address_above("-i2c_addr", "c1")},
      // Nothing on standard error when everything is taken as typed.
      {{"-io_out", "4", "1"}, 0, "", "0x00: 67=08"},
      {{"-sleep", "255"}, 0, "Powering down in 255 seconds", "0x00: 67=ff"},
      {{"-i2c_addr", "7f", "-status"}, 1, "Error: Read Failed", "0x7f:", no_answer_at("0x7f")},
  });
}

TEST(BadInput, a_firmware_path_left_out_takes_the_next_entry_and_the_board_is_not_touched) {
  SimRun r = run_sim(two_boards(), {"-fw_update", "-status"});
  EXPECT_EQ(r.out.rfind("Starting F/W Update.\nERR: Cannot open firmware file -status: No such file or directory\n", 0),
            0u) << r.out;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(transfers(r).empty());
}

TEST(BadInput, a_value_after_an_option_that_takes_none_is_an_unknown_argument) {
  for (std::string option : {"-i2c_find", "-rtc_set_time_from_pi", "-rtc_copy_time_to_pi", "-rtc_status",
                             "-board_info", "-temp", "-current_5v", "-current_solar", "-solar_v", "-battery_v",
                             "-status", "-io_read_inputs", "-io_read_direction", "-charger_off",
                             "-read_wake_up_sources", "-sw_rev"}) {
    SimRun r = run_sim(two_boards(), {option, "5"});
    EXPECT_EQ(r.out, "ERROR: Unknown argument 5\n") << option;
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_TRUE(transfers(r).empty()) << option;
  }
  // The parse ends at -clear_errors: what follows is never looked at.
  SimRun r = run_sim(two_boards(), {"-clear_errors", "5"});
  EXPECT_EQ(r.out, "Clearing errors\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
