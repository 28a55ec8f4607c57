// Setting the RTC from the system clock and back, and the RTC status report.
#include "tests/harness.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = std::vector<std::vector<int>>;

// Saturday 31 December 2022, 23:59:58 in Berlin.
constexpr long long NEW_YEARS_EVE = 1672527598;
// Sunday 1 January 2023, 12:00:00 in Berlin.
constexpr long long SUNDAY_NOON = 1672570800;
constexpr RtcDate MARCH_5 = {2024, 3, 5, 7, 8, 9, 3};

const std::vector<std::string> BOARD_TRIM_READ = {"lock tries=1 taken", "write 0x00 40 09 ok",
                                                  "sleep 1000",         "read 0x00 n=1 ok",
                                                  "unlock posted",      "sleep 1000"};

long long count(const std::vector<long long> &v, long long x) { return std::count(v.begin(), v.end(), x); }

json set_time_world(long long unix_s, int wkday_bits, int control = 0x00) {
  json world = world_with_board({{9, 0x45}});
  set_clock(world, unix_s);
  auto regs = rtc_registers(MARCH_5, wkday_bits);
  regs[0x07] = control;
  world["rtc"] = {{"registers", regs}};
  return world;
}

TEST(RtcSetTime, writes_the_local_time_while_stopped_then_restarts_the_oscillator) {
  SimRun r = run_sim(set_time_world(NEW_YEARS_EVE, 0x20, 0xB5), {"-rtc_set_time_from_pi"});
  EXPECT_EQ(r.out, "RTC time updated\n");
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> expected = BOARD_TRIM_READ;
  auto tx = [&](std::vector<std::string> lines) {
    expected.push_back("lock tries=1 taken");
    expected.insert(expected.end(), lines.begin(), lines.end());
    expected.push_back("unlock posted");
  };
  tx({"write 0x6f 00 00 ok"});
  tx({"write 0x6f 03 ok", "read 0x6f n=1 ok"});
  tx({"write 0x6f 00 58 59 23 07 31 12 22 ok"});
  tx({"write 0x6f 08 45 ok"});
  tx({"write 0x6f 07 ok", "read 0x6f n=1 ok"});
  tx({"write 0x6f 07 85 ok"});
  tx({"write 0x6f 0d 00 ok"});
  tx({"write 0x6f 07 00 ok"});
  tx({"write 0x6f 00 d8 ok"});
  EXPECT_EQ(trace_lines_without_polls(r), expected);
  auto regs = r.world["rtc"]["registers"];
  EXPECT_EQ(regs[0x00], 0xD8);
  EXPECT_EQ(regs[0x07], 0x00);
  EXPECT_EQ(regs[0x08], 0x45);
  EXPECT_EQ(regs[0x0D], 0x00);
}

TEST(RtcSetTime, the_weekday_byte_keeps_only_the_battery_enable_bit) {
  struct Case {
    long long unix_s;
    int wkday_bits;  // OSCRUN, PWRFAIL and VBATEN as the chip holds them
    int written;
  };
  for (Case c : {Case{NEW_YEARS_EVE, 0x20, 0x07}, Case{NEW_YEARS_EVE, 0x28, 0x0F},
                 Case{NEW_YEARS_EVE, 0x38, 0x0F}, Case{NEW_YEARS_EVE, 0x30, 0x07},
                 Case{SUNDAY_NOON, 0x20, 0x01}, Case{SUNDAY_NOON, 0x28, 0x09}}) {
    SimRun r = run_sim(set_time_world(c.unix_s, c.wkday_bits), {"-rtc_set_time_from_pi"});
    EXPECT_EQ(r.exit_code, 0);
    Bytes w = writes_to(r, RTC_ADDR);
    ASSERT_GE(w.size(), 3u);
    ASSERT_EQ(w[2].size(), 8u);
    EXPECT_EQ(w[2][4], c.written) << c.unix_s << " " << c.wkday_bits;
  }
}

TEST(RtcSetTime, an_oscillator_that_stops_at_once_is_written_without_a_sleep) {
  SimRun r = run_sim(set_time_world(NEW_YEARS_EVE, 0x20), {"-rtc_set_time_from_pi"});
  EXPECT_EQ(count(sleeps(r), 10000), 0);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(RtcSetTime, an_oscillator_that_never_stops_gets_100_reads_and_100_sleeps) {
  json world = set_time_world(NEW_YEARS_EVE, 0x20);
  world["rtc"]["stops"] = false;
  SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update RTC time\n");
  EXPECT_EQ(r.exit_code, 1);
  Bytes expected = {{0x00, 0x00}};
  for (int i = 0; i < 100; i++) expected.push_back({0x03});
  EXPECT_EQ(writes_to(r, RTC_ADDR), expected);
  EXPECT_EQ(count(sleeps(r), 10000), 100);
  EXPECT_EQ(r.world["rtc"]["registers"][0], 0x00);
}

TEST(RtcSetTime, a_failed_trim_read_writes_nothing_to_the_rtc) {
  json world = set_time_world(NEW_YEARS_EVE, 0x20);
  world["faults"] = json::array({board_read_fault(9)});
  SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(r.out, "Error: I2C read error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(writes_to(r, RTC_ADDR).empty());
}

TEST(RtcSetTime, a_failed_oscillator_read_counts_as_running_and_fails_the_command) {
  json world = set_time_world(NEW_YEARS_EVE, 0x20);
  world["faults"] = json::array({rtc_fault("read", 0x03)});
  SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update RTC time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(count(sleeps(r), 10000), 1);
  Bytes w = writes_to(r, RTC_ADDR);
  ASSERT_EQ(w.size(), 10u);
  EXPECT_EQ(w[1], (std::vector<int>{0x03}));
  EXPECT_EQ(w[2], (std::vector<int>{0x03}));
  EXPECT_EQ(w[3], (std::vector<int>{0x00, 0x58, 0x59, 0x23, 0x07, 0x31, 0x12, 0x22}));
  EXPECT_EQ(w[9], (std::vector<int>{0x00, 0xD8}));
}

TEST(RtcSetTime, a_failed_control_read_writes_no_control_value_back_but_still_clears_alarm_0) {
  json world = set_time_world(NEW_YEARS_EVE, 0x20, 0x90);
  world["faults"] = json::array({rtc_fault("read", 0x07)});
  SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update RTC time\n");
  EXPECT_EQ(r.exit_code, 1);
  Bytes expected = {{0x00, 0x00}, {0x03}, {0x00, 0x58, 0x59, 0x23, 0x07, 0x31, 0x12, 0x22},
                    {0x08, 0x45}, {0x07}, {0x0D, 0x00}, {0x07, 0x00}, {0x00, 0xD8}};
  EXPECT_EQ(writes_to(r, RTC_ADDR), expected);
}

json copy_world(const std::vector<int> &rtc_regs) {
  json world = traced_world();
  set_clock(world, 1767225600);
  world["rtc"] = {{"registers", rtc_regs}};
  return world;
}

TEST(RtcCopyTime, runs_date_with_the_rtc_time_and_sets_the_system_clock) {
  SimRun r = run_sim(copy_world(rtc_registers(MARCH_5)), {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "System time updated from RTC\n");
  EXPECT_EQ(r.exit_code, 0);
  auto shell = trace_entries(r, "shell");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0]["command"], "date -s +%Y%m%d%T -s \"20240305 7:8:9\"");
  // 2024-03-05 07:08:09 in Berlin is 06:08:09 UTC.
  EXPECT_EQ(r.world["clock"]["unix_us"].get<long long>() / 1000000, 1709618889);
}

TEST(RtcCopyTime, fails_without_success_line_when_date_fails) {
  json world = copy_world(rtc_registers(MARCH_5));
  world["shell_exit"] = 1;
  SimRun r = run_sim(world, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update system time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(trace_entries(r, "shell").size(), 1u);
}

TEST(RtcCopyTime, a_stopped_rtc_is_not_copied) {
  auto regs = rtc_registers(MARCH_5, 0x08);
  regs[0] &= 0x7F;
  SimRun r = run_sim(copy_world(regs), {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "Error: RTC is not running\nError: Failed to update system time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(trace_entries(r, "shell").empty());
  // Only the command's own pauses and wire time have passed; no time was set.
  EXPECT_EQ(r.world["clock"]["unix_us"].get<long long>() / 1000000, 1767225600LL);
}

TEST(RtcCopyTime, an_rtc_that_does_not_answer_runs_no_date) {
  json world = copy_world(rtc_registers(MARCH_5));
  world["rtc"]["present"] = false;
  SimRun r = run_sim(world, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update system time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(trace_entries(r, "shell").empty());
  EXPECT_EQ(trace_lines(r).back(), "unlock posted");
}

// Alarm 0 at 12-24 13:14:15.
std::vector<int> with_alarm(std::vector<int> regs, int control) {
  regs[0x07] = control;
  regs[0x0A] = 0x15;
  regs[0x0B] = 0x14;
  regs[0x0C] = 0x13;
  regs[0x0D] = 0x7B;
  regs[0x0E] = 0x24;
  regs[0x0F] = 0x12;
  return regs;
}

TEST(RtcStatus, prints_time_or_off_and_the_alarm_only_when_armed_and_a_wake_up_source) {
  const std::string head = "Time format\tyyyy:mm:dd:hh:mm:ss\n";
  const std::string time = "RTC Time\t2024:03:05:07:08:09\n";
  const std::string off = "RTC\t\tOff\n";
  const std::string alarm = "Alarm\t\t----:12:24:13:14:15\n";
  const std::string no_alarm = "Alarm\t\tOff\n";
  struct Case {
    bool running;
    int control;
    int sources;
    std::string expected;
  };
  std::vector<Case> cases = {
      {true, 0x10, 0x01, head + time + alarm},    {true, 0x10, 0xFE, head + time + no_alarm},
      {true, 0x20, 0x01, head + time + no_alarm}, {true, 0x00, 0x00, head + time + no_alarm},
      {false, 0x10, 0x01, head + off + alarm},    {false, 0x10, 0x00, head + off + no_alarm},
      {false, 0x00, 0x01, head + off + no_alarm},
  };
  for (const Case &c : cases) {
    auto regs = with_alarm(rtc_registers(MARCH_5, c.running ? 0x20 : 0x00), c.control);
    if (!c.running) regs[0] &= 0x7F;
    json world = world_with_board({{37, c.sources}});
    set_clock(world, 1767225600);
    world["rtc"] = {{"registers", regs}};
    SimRun r = run_sim(world, {"-rtc_status"});
    EXPECT_EQ(r.out, c.expected) << c.running << " " << c.control << " " << c.sources;
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(RtcStatus, decodes_seconds_without_st_and_the_full_year) {
  struct Case {
    int sec, year;
    std::string line;
  };
  for (Case c : {Case{0xD9, 0x99, "RTC Time\t2099:03:05:07:08:59\n"},
                 Case{0x80, 0x00, "RTC Time\t2000:03:05:07:08:00\n"}}) {
    auto regs = rtc_registers(MARCH_5);
    regs[0x00] = c.sec;
    regs[0x06] = c.year;
    json world = traced_world();
    world["rtc"] = {{"registers", regs}};
    SimRun r = run_sim(world, {"-rtc_status"});
    EXPECT_EQ(r.out, "Time format\tyyyy:mm:dd:hh:mm:ss\n" + c.line + "Alarm\t\tOff\n");
  }
}

TEST(RtcStatus, a_failed_board_read_still_reads_the_rtc_and_fails) {
  json world = traced_world();
  world["faults"] = json::array({board_read_fault(37)});
  SimRun r = run_sim(world, {"-rtc_status"});
  EXPECT_EQ(r.out, "Error: I2C read error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(rtc_lines(r), (std::vector<std::string>{"write 0x6f 00 ok", "read 0x6f n=17 ok"}));
}

TEST(RtcStatus, an_rtc_that_does_not_answer_fails_and_leaves_the_lock_free) {
  json world = traced_world();
  world["rtc"] = {{"present", false}};
  SimRun r = run_sim(world, {"-rtc_status"});
  EXPECT_EQ(r.out, "Error: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.world["lock"]["count"], 1);
}

}  // namespace
