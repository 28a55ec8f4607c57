// Past 2038: with a 64-bit time_t (every build, the 32-bit ARM ones
// included) a system clock in 2040 goes into the RTC as year 40 and comes
// back as 2040.
#include "tests/harness.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

static_assert(sizeof(time_t) == 8, "the tests run on the build's own time_t");

constexpr long long MARCH_1_2040_NOON_UTC = 2214216000LL;

TEST(Time64, a_clock_in_2040_goes_into_the_rtc_as_year_40_and_comes_back_as_2040) {
  json world = traced_world();
  world["clock"] = {{"unix_us", MARCH_1_2040_NOON_UTC * 1000000}, {"tz", "UTC0"}};
  SimRun set = run_sim(world, {"-rtc_set_time_from_pi"});
  ASSERT_EQ(set.exit_code, 0) << set.out << set.err;
  const json &regs = set.world["rtc"]["registers"];
  EXPECT_EQ(regs[6], 0x40);                     // year 40
  EXPECT_EQ(regs[5].get<int>() & 0x1F, 0x03);   // March
  EXPECT_EQ(regs[4], 0x01);
  EXPECT_EQ(regs[2].get<int>() & 0x3F, 0x12);

  // The same RTC copied to a system clock that is back in 2026.
  json back = set.world;
  back["trace"] = json::array();
  back["clock"]["unix_us"] = 1767225600LL * 1000000;
  SimRun copy = run_sim(back, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(copy.out, "System time updated from RTC\n");
  EXPECT_EQ(copy.exit_code, 0);
  auto shell = trace_entries(copy, "shell");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0]["command"].get<std::string>().substr(0, 32), "date -s +%Y%m%d%T -s \"20400301 1");
  long long now = copy.world["clock"]["unix_us"].get<long long>() / 1000000;
  EXPECT_GE(now, MARCH_1_2040_NOON_UTC);
  EXPECT_LT(now, MARCH_1_2040_NOON_UTC + 60);
}

}  // namespace
