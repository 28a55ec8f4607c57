// Setting the RTC from the system clock and back, and the RTC status report.
#include "tests/harness.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using Bytes = std::vector<std::vector<int>>;

// Saturday 31 December 2022, 23:59:58 in Berlin.
constexpr long long NEW_YEARS_EVE = 1672527598;
// Sunday 1 January 2023, 12:00:00 in Berlin.
constexpr long long SUNDAY_NOON = 1672570800;
constexpr RtcDate MARCH_5 = {2024, 3, 5, 7, 8, 9, 3};

// The board's signature, then its trim byte.
const std::vector<std::string> BOARD_TRIM_READ = {"lock tries=1 taken", "write 0x00 40 00 ok",
                                                  "sleep 1000",         "read 0x00 n=2 ok",
                                                  "unlock posted",      "sleep 1000",
                                                  "lock tries=1 taken", "write 0x00 40 09 ok",
                                                  "sleep 1000",         "read 0x00 n=1 ok",
                                                  "unlock posted",      "sleep 1000"};

long long count(const std::vector<long long> &v, long long x) { return std::count(v.begin(), v.end(), x); }

json set_time_world(long long unix_s, int wkday_bits, int control = 0x00) {
  json world = world_with_board({{9, 0x45}});
  set_clock_before(world, unix_s);
  auto regs = rtc_registers(MARCH_5, wkday_bits);
  regs[0x07] = control;
  world["rtc"] = {{"registers", regs}};
  return world;
}

// The sleeps between the last transaction and the time block: the wait for
// the system clock's next second (-1 without a time block).
long long second_wait_us(const SimRun &r) {
  long long wait = 0;
  for (const auto &e : trace_entries(r)) {
    if (e["op"] == "unlock") wait = 0;
    if (e["op"] == "sleep") wait += e["us"].get<long long>();
    if (e["op"] == "write" && e["addr"] == RTC_ADDR && e["bytes"].size() == 8) return wait;
  }
  return -1;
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
  // The chip as it was: its seconds, CONTROL and alarm 0.
  tx({"write 0x6f 00 ok", "read 0x6f n=17 ok"});
  tx({"write 0x6f 00 00 ok"});
  tx({"write 0x6f 03 ok", "read 0x6f n=1 ok"});
  // The clock started at 23:59:57.5; the time is taken when it reaches 23:59:58.
  long long wait = second_wait_us(r);
  EXPECT_GT(wait, 490000);
  EXPECT_LT(wait, 500000);
  expected.push_back("sleep " + std::to_string(wait));
  // VBATEN with the weekday.
  tx({"write 0x6f 00 58 59 23 0f 31 12 22 ok"});
  tx({"write 0x6f 08 45 ok"});
  tx({"write 0x6f 07 ok", "read 0x6f n=1 ok"});
  tx({"write 0x6f 07 85 ok"});
  tx({"write 0x6f 0d 00 ok"});
  tx({"write 0x6f 07 00 ok"});
  tx({"write 0x6f 00 d8 ok"});
  EXPECT_EQ(trace_lines_without_polls(r), expected);
  // The RTC's profile: 100 kHz with 5000 us gives CLKT 500; the divider is
  // the board's.
  for (const auto &t : transfers(r)) {
    if (t["addr"] != RTC_ADDR) continue;
    EXPECT_EQ(t["clkt"], 500);
    EXPECT_EQ(t["div"], 1250);
    EXPECT_EQ(t["gpio"], json::array({4, 4}));
  }
  auto regs = r.world["rtc"]["registers"];
  EXPECT_EQ(regs[0x00], 0xD8);
  EXPECT_EQ(regs[0x07], 0x00);
  EXPECT_EQ(regs[0x08], 0x45);
  EXPECT_EQ(regs[0x0D], 0x00);
}

TEST(RtcSetTime, keep_alarm_writes_neither_control_nor_the_alarms_wherever_it_stands) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-rtc_set_time_from_pi", "--keep-alarm"}, {"--keep-alarm", "-rtc_set_time_from_pi"}}) {
    json world = set_time_world(NEW_YEARS_EVE, 0x20);
    // An alarm still to come (ALM0IF clear), without coarse trim.
    auto regs = with_alarm(world["rtc"]["registers"].get<std::vector<int>>(), 0xB1,
                           {2023, 1, 1, 0, 0, 30, 1}, 0x70);
    world["rtc"]["registers"] = regs;
    SimRun r = run_sim(world, args);
    EXPECT_EQ(r.out, "RTC time updated\n") << args[0];
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(writes_to(r, RTC_ADDR), (Bytes{{0x00},
                                             {0x00, 0x00},
                                             {0x03},
                                             {0x00, 0x58, 0x59, 0x23, 0x0F, 0x31, 0x12, 0x22},
                                             {0x08, 0x45},
                                             {0x00, 0xD8}}))
        << args[0];
    auto after = r.world["rtc"]["registers"];
    for (int reg : {0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}) EXPECT_EQ(after[reg], regs[reg]) << reg;
  }
}

TEST(RtcSetTime, the_weekday_byte_sets_the_battery_enable_bit_and_clears_power_fail) {
  struct Case {
    long long unix_s;
    int wkday_bits;  // OSCRUN, PWRFAIL and VBATEN as the chip holds them
    int written;
  };
  for (Case c : {Case{NEW_YEARS_EVE, 0x20, 0x0F}, Case{NEW_YEARS_EVE, 0x28, 0x0F},
                 Case{NEW_YEARS_EVE, 0x38, 0x0F}, Case{NEW_YEARS_EVE, 0x30, 0x0F},
                 Case{SUNDAY_NOON, 0x20, 0x09}, Case{SUNDAY_NOON, 0x28, 0x09}}) {
    SimRun r = run_sim(set_time_world(c.unix_s, c.wkday_bits), {"-rtc_set_time_from_pi"});
    EXPECT_EQ(r.exit_code, 0);
    Bytes w = writes_to(r, RTC_ADDR);
    ASSERT_GE(w.size(), 4u);
    ASSERT_EQ(w[3].size(), 8u);
    EXPECT_EQ(w[3][4], c.written) << c.unix_s << " " << c.wkday_bits;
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
  Bytes expected = {{0x00}, {0x00, 0x00}};
  for (int i = 0; i < 100; i++) expected.push_back({0x03});
  // The oscillator runs on with the seconds it had (09 from MARCH_5).
  expected.push_back({0x00, 0x89});
  EXPECT_EQ(writes_to(r, RTC_ADDR), expected);
  EXPECT_EQ(count(sleeps(r), 10000), 100);
  EXPECT_EQ(r.world["rtc"]["registers"][0].get<int>() & 0x80, 0x80);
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
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(w[2], (std::vector<int>{0x03}));
  EXPECT_EQ(w[3], (std::vector<int>{0x03}));
  EXPECT_EQ(w[4], (std::vector<int>{0x00, 0x58, 0x59, 0x23, 0x0F, 0x31, 0x12, 0x22}));
  EXPECT_EQ(w[10], (std::vector<int>{0x00, 0xD8}));
}

TEST(RtcSetTime, a_failed_control_read_writes_no_control_value_back_but_still_clears_alarm_0) {
  json world = set_time_world(NEW_YEARS_EVE, 0x20, 0x90);
  world["faults"] = json::array({rtc_fault("read", 0x07)});
  SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update RTC time\n");
  EXPECT_EQ(r.exit_code, 1);
  Bytes expected = {{0x00}, {0x00, 0x00}, {0x03}, {0x00, 0x58, 0x59, 0x23, 0x0F, 0x31, 0x12, 0x22},
                    {0x08, 0x45}, {0x07}, {0x0D, 0x00}, {0x07, 0x00}, {0x00, 0xD8}};
  EXPECT_EQ(writes_to(r, RTC_ADDR), expected);
}

// ---- the oscillator's start after the setting -------------------------------

// A fault on the write that starts the oscillator again at the end of the
// setting at NEW_YEARS_EVE: RTCSEC 0xD8, ST with 58 seconds.
json restart_fault(const std::string &effect, int times) {
  return {{"addr", RTC_ADDR}, {"dir", "write"}, {"prefix", {0x00, 0xD8}}, {"times", times}, {"effect", effect}};
}

// What a run did after its last write of CONTROL 0, the write before the
// start.
std::vector<std::string> after_control(const SimRun &r) {
  std::vector<std::string> lines = trace_lines_without_polls(r);
  auto at = std::find(lines.rbegin(), lines.rend(), "write 0x6f 07 00 ok");
  return at == lines.rend() ? lines : std::vector<std::string>(at.base() + 1, lines.end());
}

const std::string RTC_NOT_STARTED =
    "tarnlet: the RTC's oscillator could not be started again (5 writes of ST failed): the RTC is "
    "stopped, keeps no time and its alarm wakes nothing (run -rtc_set_time_from_pi again)\n";
const std::string RTC_STOPPED =
    "tarnlet: the RTC is stopped: it keeps no time and its alarm wakes nothing (set it with "
    "-rtc_set_time_from_pi)\n";

TEST(RtcSetTime, a_failed_start_of_the_oscillator_is_tried_again_2_ms_later) {
  for (std::string effect : {"nack", "clkt"}) {
    json world = set_time_world(NEW_YEARS_EVE, 0x20);
    world["faults"] = json::array({restart_fault(effect, 1)});
    SimRun r = run_sim(world, {"-rtc_set_time_from_pi", "--keep-alarm"});
    EXPECT_EQ(r.out, "RTC time updated\n") << effect;
    EXPECT_EQ(r.err, "") << effect;
    EXPECT_EQ(r.exit_code, 0) << effect;
    std::vector<std::string> lines = trace_lines_without_polls(r);
    std::vector<std::string> tail(lines.end() - std::min<size_t>(lines.size(), 7), lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"lock tries=1 taken", "write 0x6f 00 d8 " + effect, "unlock posted",
                                              "sleep 2000", "lock tries=1 taken", "write 0x6f 00 d8 ok",
                                              "unlock posted"}))
        << effect;
    EXPECT_EQ(r.world["rtc"]["registers"][0], 0xD8) << effect;
  }
}

TEST(RtcSetTime, an_oscillator_that_cannot_be_started_in_five_tries_is_said_stopped_by_every_reader) {
  for (std::string effect : {"nack", "clkt"}) {
    json world = set_time_world(NEW_YEARS_EVE, 0x20);
    world["faults"] = json::array({restart_fault(effect, 0)});
    SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
    EXPECT_EQ(r.out, "Error: Failed to update RTC time\n") << effect;
    EXPECT_EQ(r.err, RTC_NOT_STARTED) << effect;
    EXPECT_EQ(r.exit_code, 1) << effect;
    std::vector<std::string> expected;
    for (int i = 0; i < 5; i++) {
      if (i > 0) expected.push_back("sleep 2000");
      for (const std::string &line :
           std::vector<std::string>{"lock tries=1 taken", "write 0x6f 00 d8 " + effect, "unlock posted"})
        expected.push_back(line);
    }
    EXPECT_EQ(after_control(r), expected) << effect;
    EXPECT_EQ(r.world["rtc"]["registers"][0].get<int>() & 0x80, 0) << effect;

    json after = r.world;
    after.erase("faults");
    struct Reader {
      std::vector<std::string> args;
      std::string out;
    };
    const std::string status = "Time format\tyyyy:mm:dd:hh:mm:ss\nRTC\t\tOff\nAlarm\t\tOff\n";
    for (const Reader &reader :
         {Reader{{"-rtc_status"}, status},
          Reader{{"-read_wake_up_sources"},
                 "Push Button \t Enabled\nSolar Panel \t Disabled\nBattery \t Disabled\nRTC Alarm \t Disabled\n"},
          Reader{{"-rtc_copy_time_to_pi"}, "Error: RTC is not running\nError: Failed to update system time\n"}}) {
      SimRun read = run_sim(after, reader.args);
      EXPECT_EQ(read.out, reader.out) << effect << " " << reader.args[0];
      EXPECT_EQ(read.err, RTC_STOPPED) << effect << " " << reader.args[0];
    }
  }
}

// ---- the years the RTC holds ---------------------------------------------------

// 2100-01-01 00:00:00 in Berlin.
constexpr long long YEAR_2100_BERLIN = 4102441200;

TEST(RtcSetTime, is_refused_from_2100_on_before_the_rtc_is_touched) {
  for (long long at : {YEAR_2100_BERLIN, YEAR_2100_BERLIN + 86400 * 400LL}) {
    json world = world_with_board({{9, 0x45}});
    set_clock(world, at);
    world["rtc"] = {{"registers", rtc_registers({2099, 12, 31, 23, 59, 59, 5})}};
    SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
    EXPECT_EQ(r.out, "Error: Failed to update RTC time\n") << at;
    EXPECT_EQ(r.exit_code, 1) << at;
    EXPECT_TRUE(rtc_lines(r).empty()) << at;
    EXPECT_EQ(r.err.rfind("tarnlet: the system clock's local time 2", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" CET lies outside the years 2000 to 2099 that the RTC holds (RTCYEAR 00 to 99): "
                         "the RTC is not set\n"),
              std::string::npos)
        << r.err;
  }
}

TEST(RtcSetTime, a_new_year_2100_that_begins_during_the_waits_leaves_the_rtc_running_with_its_time) {
  json world = world_with_board({{9, 0x45}});
  // Half a second before 2100: the set waits for the next second.
  set_clock(world, YEAR_2100_BERLIN - 1, 500000);
  world["rtc"] = {{"registers", rtc_registers({2099, 12, 31, 23, 59, 41, 5})}};
  SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update RTC time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tarnlet: the system clock's local time 2100-01-01 00:00:00 CET lies outside the years 2000 "
                   "to 2099 that the RTC holds (RTCYEAR 00 to 99): the RTC was not set and runs on with its "
                   "old time\n");
  EXPECT_EQ(writes_to(r, RTC_ADDR), (Bytes{{0x00}, {0x00, 0x00}, {0x03}, {0x00, 0xC1}}));
  EXPECT_EQ(r.world["rtc"]["registers"][6], 0x99);
}

json copy_world(const std::vector<int> &rtc_regs) {
  json world = traced_world();
  set_clock(world, 1767225600);
  world["rtc"] = {{"registers", rtc_regs}};
  return world;
}

TEST(RtcCopyTime, runs_date_with_the_rtc_time_and_sets_the_system_clock) {
  // The RTC reads 07:08:08 and is copied once it has ticked over to 07:08:09.
  RtcDate before = MARCH_5;
  before.second = 8;
  SimRun r = run_sim(copy_world(rtc_registers(before)), {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "System time updated from RTC\n");
  EXPECT_EQ(r.exit_code, 0);
  auto shell = trace_entries(r, "shell");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0]["command"], "date -s +%Y%m%d%T -s \"20240305 7:8:9\"");
  // 2024-03-05 07:08:09 in Berlin is 06:08:09 UTC.
  EXPECT_EQ(r.world["clock"]["unix_us"].get<long long>() / 1000000, 1709618889);
}

TEST(RtcCopyTime, fails_without_success_line_when_date_fails) {
  // date refusing the time, no date on the path, a shell that could not run.
  for (int shell_exit : {1, 127, -1}) {
    json world = copy_world(rtc_registers(MARCH_5));
    world["shell_exit"] = shell_exit;
    SimRun r = run_sim(world, {"-rtc_copy_time_to_pi"});
    EXPECT_EQ(r.out, "Error: Failed to update system time\n") << shell_exit;
    EXPECT_EQ(r.exit_code, 1) << shell_exit;
    EXPECT_EQ(trace_entries(r, "shell").size(), 1u) << shell_exit;
  }
}

TEST(RtcCopyTime, a_stopped_rtc_is_not_copied) {
  auto regs = rtc_registers(MARCH_5, 0x08);
  regs[0] &= 0x7F;
  SimRun r = run_sim(copy_world(regs), {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "Error: RTC is not running\nError: Failed to update system time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(trace_entries(r, "shell").empty());
  EXPECT_EQ(rtc_lines(r), (std::vector<std::string>{"write 0x6f 00 ok", "read 0x6f n=17 ok"}));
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
  EXPECT_EQ(rtc_lines(r), std::vector<std::string>{"write 0x6f 00 nack"});
  EXPECT_EQ(trace_lines(r).back(), "unlock posted");
}

TEST(RtcCopyTime, copies_the_time_read_just_after_the_rtc_ticks_over) {
  // 23:59:59.999 on the last day of 2025: the tick, and the roll into the
  // new year, come during the first read.
  RtcDate last = {2025, 12, 31, 23, 59, 59, 4};
  json world = copy_world(rtc_registers(last));
  world["rtc"]["phase_us"] = 999000;
  SimRun r = run_sim(world, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "System time updated from RTC\n");
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> read_time = {"lock tries=1 taken", "write 0x6f 00 ok",
                                              "read 0x6f n=17 ok", "unlock posted"};
  std::vector<std::string> expected = read_time;
  for (std::string line : {"lock tries=1 taken", "write 0x6f 00 ok", "read 0x6f n=1 ok", "unlock posted"})
    expected.push_back(line);
  expected.insert(expected.end(), read_time.begin(), read_time.end());
  expected.push_back("shell date -s +%Y%m%d%T -s \"20260101 0:0:0\" exit=0");
  EXPECT_EQ(trace_lines_without_polls(r), expected);
}

// The RTC's seconds in RTCSEC as the trace's reads give them.
std::vector<int> polled_seconds(const SimRun &r) {
  std::vector<int> found;
  for (const auto &e : trace_entries(r, "read"))
    if (e["addr"] == RTC_ADDR && e["bytes"].size() == 1) found.push_back(e["bytes"][0]);
  return found;
}

TEST(RtcCopyTime, reads_rtcsec_in_transactions_of_its_own_a_millisecond_apart_until_it_ticks) {
  json world = copy_world(rtc_registers(MARCH_5));
  world["rtc"]["phase_us"] = 500000;
  SimRun r = run_sim(world, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<int> polls = polled_seconds(r);
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls.back(), 0x90);
  EXPECT_EQ(std::count(polls.begin(), polls.end(), 0x89), long(polls.size()) - 1);
  // Half a second of reads, each about 0.7 ms of wire and 1 ms of sleep.
  EXPECT_GT(polls.size(), 250u);
  EXPECT_LT(polls.size(), 320u);
  EXPECT_EQ(count(sleeps(r), 1000), long(polls.size()) - 1);
  EXPECT_EQ(trace_entries(r, "lock").size(), polls.size() + 2);
  EXPECT_EQ(trace_entries(r, "shell")[0]["command"], "date -s +%Y%m%d%T -s \"20240305 7:8:10\"");
}

TEST(RtcCopyTime, an_rtc_with_st_clear_is_stopped_though_oscrun_shows_running) {
  // Oscillator disabled, yet OSCRUN still shows running: its time is frozen.
  auto regs = rtc_registers(MARCH_5);
  regs[0] &= 0x7F;
  json world = copy_world(regs);
  world["rtc"]["stops"] = false;
  SimRun r = run_sim(world, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "Error: RTC is not running\nError: Failed to update system time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(trace_entries(r, "shell").empty());
  EXPECT_EQ(transfers(r).size(), 2u);
}

// A chip that shows itself running (ST and OSCRUN set) but whose seconds
// never tick: the copy waits for the tick 1.2 s at most, then copies.
TEST(RtcCopyTime, an_rtc_that_does_not_tick_is_copied_after_1_2_s) {
  json world = copy_world(rtc_registers(MARCH_5));
  world["rtc"]["ticks"] = false;
  SimRun r = run_sim(world, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "System time updated from RTC\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(trace_entries(r, "shell")[0]["command"], "date -s +%Y%m%d%T -s \"20240305 7:8:9\"");
  auto reads = trace_entries(r, "read");
  ASSERT_GE(reads.size(), 3u);
  long long first_poll = reads[1]["t_us"], last_poll = reads[reads.size() - 2]["t_us"];
  EXPECT_LT(last_poll - first_poll, 1200000);
  EXPECT_GT(last_poll - first_poll, 1190000);
}

TEST(RtcCopyTime, a_failed_read_of_rtcsec_ends_the_wait) {
  json world = copy_world(rtc_registers(MARCH_5));
  world["rtc"]["phase_us"] = 500000;
  world["faults"] = json::array({rtc_fault("read", 0x00, 2)});
  SimRun r = run_sim(world, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "System time updated from RTC\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(rtc_lines(r), (std::vector<std::string>{"write 0x6f 00 ok", "read 0x6f n=17 ok",
                                                    "write 0x6f 00 ok", "read 0x6f n=0 nack",
                                                    "write 0x6f 00 ok", "read 0x6f n=17 ok"}));
  EXPECT_EQ(trace_entries(r, "shell")[0]["command"], "date -s +%Y%m%d%T -s \"20240305 7:8:9\"");
}

// ---- the offset between the two clocks after a transfer --------------------

// Sub-second phases of the world's clock at the start of a run.
const long long PHASES_US[] = {0, 1000, 250000, 500000, 750000, 990000, 999000, 999999};
// The last second of 2025 in UTC: every copy below rolls into the new year.
constexpr long long LAST_SECOND_OF_2025_US = 1767225599LL * 1000000;

int unbcd(int b) { return (b >> 4) * 10 + (b & 0x0F); }

// The seconds since the epoch that RTC registers 0x00-0x06 hold, in UTC.
long long rtc_seconds(const std::vector<int> &r) {
  struct tm tm = {};
  tm.tm_sec = unbcd(r[0] & 0x7F);
  tm.tm_min = unbcd(r[1] & 0x7F);
  tm.tm_hour = unbcd(r[2] & 0x3F);
  tm.tm_mday = unbcd(r[4] & 0x3F);
  tm.tm_mon = unbcd(r[5] & 0x1F) - 1;
  tm.tm_year = unbcd(r[6]) + 100;
  return timegm(&tm);
}

// A world in UTC, `unix_us` into the epoch, whose RTC runs in step with the
// system clock to the microsecond.
json in_step_world(long long unix_us) {
  json world = world_with_board({{9, 0x45}});
  world["clock"] = {{"unix_us", unix_us}, {"tz", "UTC0"}};
  time_t t = time_t(unix_us / 1000000);
  struct tm tm;
  gmtime_r(&t, &tm);
  auto regs = rtc_registers(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday + 1});
  world["rtc"] = {{"registers", regs}, {"phase_us", unix_us % 1000000}};
  return world;
}

// The system clock minus the RTC's time, from the world file after the run.
long long offset_us(const SimRun &r) {
  const json &rtc = r.world["rtc"];
  long long rtc_us = rtc_seconds(rtc["registers"].get<std::vector<int>>()) * 1000000 +
                     rtc["phase_us"].get<long long>();
  return r.world["clock"]["unix_us"].get<long long>() - rtc_us;
}

// What the copy without the wait gives in the same world: it runs date right
// after the first read, at the end of that transaction, so the system clock
// becomes the second read while the RTC, in step with the world's clock until
// then, stands at that moment.
long long copy_without_wait_us(const SimRun &r, long long) {
  auto entries = trace_entries(r);
  size_t read = 0;
  while (read < entries.size() && entries[read]["op"] != "read") read++;
  size_t end = read;
  while (end < entries.size() && entries[end]["op"] != "unlock") end++;
  if (end >= entries.size()) {
    ADD_FAILURE() << "no RTC read";
    return 0;
  }
  return rtc_seconds(entries[read]["bytes"].get<std::vector<int>>()) * 1000000 -
         entries[end]["t_us"].get<long long>();
}

// What the set without the wait gives in the same world: it takes its
// snapshot where the wait began, that far into the second before, and the
// RTC starts behind by that much more.
long long set_without_wait_us(const SimRun &r, long long offset) {
  long long wait = second_wait_us(r);
  EXPECT_GE(wait, 0);
  EXPECT_LT(wait, 1000000);
  return offset + (wait > 0 ? 1000000 - wait : 0);
}

double ms(long long us) { return us / 1000.0; }

// Runs `option` in step worlds at every phase: the clocks must end within
// 10 ms of each other. Prints that offset and the one without the wait.
void expect_offsets_within_10_ms(const std::string &option, const std::string &out,
                                 long long (*without_wait)(const SimRun &, long long)) {
  long long worst = 0, worst_without = 0;
  for (long long phase : PHASES_US) {
    SimRun r = run_sim(in_step_world(LAST_SECOND_OF_2025_US + phase), {option});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.exit_code, 0);
    long long offset = offset_us(r);
    EXPECT_LE(std::abs(offset), 10000) << option << " " << phase;
    long long without = without_wait(r, offset);
    printf("%s at %.6f s into the second: system clock - RTC %+.1f ms; without the wait %+.1f ms\n",
           option.c_str(), phase / 1e6, ms(offset), ms(without));
    worst = std::max(worst, std::abs(offset));
    worst_without = std::max(worst_without, std::abs(without));
  }
  printf("%s, largest offset: %.1f ms; without the wait: %.1f ms\n", option.c_str(), ms(worst),
         ms(worst_without));
  // The table holds a phase at which the whole-second transfer is almost a
  // second off.
  EXPECT_GT(worst_without, 990000);
}

TEST(RtcCopyTime, sets_the_system_clock_within_10_ms_of_the_rtc_at_any_phase) {
  expect_offsets_within_10_ms("-rtc_copy_time_to_pi", "System time updated from RTC\n",
                              copy_without_wait_us);
}

TEST(RtcSetTime, sets_the_rtc_within_10_ms_of_the_system_clock_at_any_phase) {
  expect_offsets_within_10_ms("-rtc_set_time_from_pi", "RTC time updated\n", set_without_wait_us);
}

// Alarm 0 at 12-24 13:14:15, a Tuesday, still to come (ALM0IF clear: with
// it set, the alarm has fired and shows as off).
constexpr RtcDate CHRISTMAS_EVE_ALARM = {2024, 12, 24, 13, 14, 15, 3};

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
    auto regs = with_alarm(rtc_registers(MARCH_5, c.running ? 0x20 : 0x00), c.control,
                           CHRISTMAS_EVE_ALARM, 0x70);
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

TEST(RtcStatus, only_oscrun_in_the_weekday_byte_decides_between_time_and_off) {
  struct Case {
    int wkday;
    std::string line;
  };
  for (Case c : {Case{0x2B, "RTC Time\t2024:03:05:07:08:09\n"}, Case{0x3F, "RTC Time\t2024:03:05:07:08:09\n"},
                 Case{0x03, "RTC\t\tOff\n"}, Case{0x1F, "RTC\t\tOff\n"}}) {
    auto regs = rtc_registers(MARCH_5);
    regs[0x03] = c.wkday;
    json world = traced_world();
    world["rtc"] = {{"registers", regs}};
    SimRun r = run_sim(world, {"-rtc_status"});
    EXPECT_EQ(r.out, "Time format\tyyyy:mm:dd:hh:mm:ss\n" + c.line + "Alarm\t\tOff\n") << c.wkday;
    EXPECT_EQ(r.exit_code, 0);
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
