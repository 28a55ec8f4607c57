// Decimal values that strtod reads as not a number ("nan", "-nan"): no
// comparison holds for them, so every range test must still refuse them or
// treat them as the command's "off".
#include "tests/harness.h"

#include <gtest/gtest.h>

namespace {

TEST(NotANumber, a_charger_voltage_or_current_that_is_not_a_number_is_refused_without_a_write) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  std::vector<Case> cases = {
      {{"-charger_on", "nan", "2"}, "ERROR: Battery voltage is out of range(nan), must be 6.00 -> 30.00\n"},
      {{"-charger_on", "-nan", "2"}, "ERROR: Battery voltage is out of range(-nan), must be 6.00 -> 30.00\n"},
      {{"-charger_on", "14.4", "nan"},
       "ERROR: Battery charger current(nan) is out of range, must be 0.10 -> 3.00\n"},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(traced_world(), c.args);
    EXPECT_EQ(r.out, c.out) << c.args[1] << " " << c.args[2];
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(transfers(r).empty());
  }
}

TEST(NotANumber, wake_up_values_that_are_not_numbers_disable_their_sources_as_0_does) {
  SimRun zero = run_sim(traced_world(), {"-set_wake_up_sources", "0", "0", "0"});
  for (std::string v : {"nan", "-nan"}) {
    SimRun r = run_sim(traced_world(), {"-set_wake_up_sources", v, v, v});
    EXPECT_EQ(r.out, "Solar Panel \t Disabled\nBattery \t Disabled\nRTC \t\t Disabled\n") << v;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(trace_lines(r), trace_lines(zero));
  }
}

}  // namespace
