// The simulated Pi at the edges of what a world file may hold: the clock's
// range, fault counts and the lock count at their largest.
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr int64_t MAX_CLOCK_US = 253402300799999999;  // 9999-12-31 23:59:59.999999 UTC
constexpr int64_t MIN_CLOCK_US = -62135596800000000;  // 0001-01-01 00:00:00 UTC

TEST(WorldLimits, a_clock_outside_years_1_to_9999_is_refused_and_the_file_kept) {
  for (json us : {json(MAX_CLOCK_US + 1), json(MIN_CLOCK_US - 1), json(INT64_MAX), json(INT64_MIN)}) {
    json world = {{"clock", {{"unix_us", us}}}};
    SimRun r = run_sim(world, {"-rtc_status"});
    EXPECT_EQ(r.exit_code, 2) << us;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tarnlet-sim: " + r.world_path +
                         ": clock.unix_us is out of range -62135596800000000 to 253402300799999999\n");
    EXPECT_EQ(r.world, world);
  }
}

TEST(WorldLimits, a_clock_that_reaches_the_end_of_9999_stops_there_and_loads_again) {
  json world = traced_world();
  world["clock"] = {{"unix_us", MAX_CLOCK_US - 1000}};
  SimRun r = run_sim(world, {"-status"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.world["clock"]["unix_us"], MAX_CLOCK_US);
  EXPECT_EQ(trace_entries(r).back()["t_us"], MAX_CLOCK_US);
  SimRun again = run_sim_file(r.world_path, {"-rtc_status"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.world["clock"]["unix_us"], MAX_CLOCK_US);
}

TEST(WorldLimits, a_fault_from_transfer_2_on_for_the_largest_count_hits_every_later_one) {
  json world = traced_world();
  // -charger_on's reads: the signature, the charger byte, then the two
  // read-backs, which are both made whatever the first gives.
  world["faults"] = {{{"addr", 0}, {"dir", "read"}, {"nth", 3}, {"times", INT64_MAX}, {"effect", "nack"}}};
  SimRun r = run_sim(world, {"-charger_on", "14.4", "2.5"});
  std::vector<std::string> results;
  for (const json &t : trace_entries(r, "read")) results.push_back(t["result"]);
  EXPECT_EQ(results, (std::vector<std::string>{"ok", "ok", "nack", "nack"}));
  EXPECT_NE(r.exit_code, 0);
}

TEST(WorldLimits, the_largest_lock_count_is_taken_and_given_back_as_it_was) {
  json world = {{"lock", {{"count", 2147483647}}}};
  SimRun r = run_sim(world, {"-temp"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.world["lock"]["count"], 2147483647);
}

}  // namespace
