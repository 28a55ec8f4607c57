// The RTC as a real chip leaves it: its frame across daylight-saving
// changes, a lost time, a stopped or misread oscillator, the battery and
// trim bits, a power failure, a fired alarm; and the wake-up sources that
// depend on it.
#include "tests/harness.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

using Bytes = std::vector<std::vector<int>>;

const char *const BERLIN = "Europe/Berlin";

// Saturday 27 March 2027, 12:00 CET, the day before summer time begins.
constexpr long long MARCH_27_NOON = 1806145200;
// Saturday 30 October 2027, 12:00 CEST, the day before it ends.
constexpr long long OCTOBER_30_NOON = 1824890400;

// A world in Berlin with the board's trim byte, its wake-up sources, and the
// clock at `unix_s` (half a second before, where the RTC is set).
json berlin_world(long long unix_s, int sources = 0x00) {
  json world = world_with_board({{9, 0x45}, {37, sources}});
  world["clock"] = {{"unix_us", unix_s * 1000000 - 500000}, {"tz", BERLIN}};
  return world;
}

// The alarm-0 block a run wrote, or empty.
std::vector<int> alarm_block(const SimRun &r) {
  for (const auto &w : writes_to(r, RTC_ADDR))
    if (w[0] == 0x0A) return w;
  return {};
}

// Runs on a world file of its own, so that the files beside it (the RTC's
// offset record, the time-sync stamp) can be laid out first.
struct Pi {
  std::string dir = make_temp_dir();
  std::string world = dir + "/world.json";
  std::string offset_record() const { return world + ".rtc-offset"; }
  std::string timesync_stamp() const { return world + ".timesync-clock"; }
  SimRun run(const json &w, const std::vector<std::string> &args) const {
    write_file(world, w.dump());
    return run_sim_file(world, args);
  }
};

std::string shell_command(const SimRun &r) {
  auto shell = trace_entries(r, "shell");
  return shell.empty() ? "" : shell[0]["command"].get<std::string>();
}

long long clock_s(const SimRun &r) { return r.world["clock"]["unix_us"].get<long long>() / 1000000; }

// A world whose RTC runs at `d`, its clock somewhere else.
json copy_world(const RtcDate &d, long long clock_unix_s = 1806271200) {
  json world = traced_world();
  world["clock"] = {{"unix_us", clock_unix_s * 1000000}, {"tz", BERLIN}};
  world["rtc"] = {{"registers", rtc_registers(d)}};
  return world;
}

}  // namespace

// ---- the RTC's frame across daylight-saving changes ------------------------

TEST(RtcFrame, an_alarm_across_a_daylight_saving_change_comes_the_seconds_asked_for) {
  struct Case {
    const char *what;
    long long now;
    std::vector<int> block;
    const char *record;
  };
  // 172800 s after noon: the RTC, set in the offset of the day before the
  // change, reads noon again at that instant, whatever the wall clock says.
  for (const Case &c : {Case{"spring", MARCH_27_NOON, {0x0A, 0x00, 0x00, 0x12, 0x72, 0x29, 0x03}, "3600\n"},
                        Case{"autumn", OCTOBER_30_NOON, {0x0A, 0x00, 0x00, 0x12, 0x72, 0x01, 0x11}, "7200\n"}}) {
    Pi pi;
    SimRun r = pi.run(berlin_world(c.now), {"-set_wake_up_sources", "0", "0", "172800"});
    EXPECT_EQ(r.out, "Solar Panel \t Disabled\nBattery \t Disabled\nRTC \t\t 172800 seconds from now\n")
        << c.what;
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(alarm_block(r), c.block) << c.what;
    EXPECT_EQ(read_file(pi.offset_record()), c.record) << c.what;
  }
}

TEST(RtcFrame, an_alarm_with_no_change_between_is_the_local_time_as_before) {
  Pi pi;
  SimRun r = pi.run(berlin_world(MARCH_27_NOON), {"-set_wake_up_sources", "0", "0", "3600"});
  EXPECT_EQ(r.exit_code, 0);
  // Saturday 27 March, 13:00.
  EXPECT_EQ(alarm_block(r), (std::vector<int>{0x0A, 0x00, 0x00, 0x13, 0x77, 0x27, 0x03}));
}

TEST(RtcFrame, setting_the_rtc_records_the_offset_it_was_set_in) {
  Pi pi;
  SimRun winter = pi.run(berlin_world(MARCH_27_NOON), {"-rtc_set_time_from_pi"});
  EXPECT_EQ(winter.out, "RTC time updated\n");
  EXPECT_EQ(read_file(pi.offset_record()), "3600\n");
  SimRun summer = pi.run(berlin_world(OCTOBER_30_NOON), {"-rtc_set_time_from_pi"});
  EXPECT_EQ(summer.exit_code, 0);
  EXPECT_EQ(read_file(pi.offset_record()), "7200\n");
}

TEST(RtcFrame, a_kept_alarm_moves_with_the_rtc_when_the_save_timer_crosses_a_change) {
  // Set in winter time; now 04:00 UTC on 28 March, summer time (06:00 CEST).
  // The alarm at 12:00 CET on Monday 29 March (11:00 UTC) is 13:00 CEST.
  Pi pi;
  write_file(pi.offset_record(), "3600\n");
  json world = world_with_board({{9, 0x45}});
  world["clock"] = {{"unix_us", 1806206400LL * 1000000 - 500000}, {"tz", BERLIN}};
  world["rtc"] = {{"registers", with_alarm(rtc_registers({2027, 3, 28, 5, 0, 0, 1}), 0x10,
                                           {2027, 3, 29, 12, 0, 0, 2})}};
  SimRun r = pi.run(world, {"-rtc_set_time_from_pi", "--keep-alarm"});
  EXPECT_EQ(r.out, "RTC time updated\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(alarm_block(r), (std::vector<int>{0x0A, 0x00, 0x00, 0x13, 0x72, 0x29, 0x03}));
  EXPECT_EQ(r.world["rtc"]["registers"][0x02], 0x06);
  EXPECT_EQ(read_file(pi.offset_record()), "7200\n");
  // With no change since, the alarm is not written.
  SimRun again = pi.run(r.world, {"-rtc_set_time_from_pi", "--keep-alarm"});
  EXPECT_TRUE(alarm_block(again).empty());
}

TEST(RtcFrame, the_boot_copy_after_a_change_takes_the_rtc_in_its_own_offset) {
  struct Case {
    const char *what;
    RtcDate rtc;  // a second before the time copied
    const char *record;
    const char *command;
    long long utc;
  };
  const Case cases[] = {
      // Set in winter time, read after the spring change: 12:00 CET is 13:00 CEST.
      {"spring", {2027, 3, 29, 11, 59, 59, 2}, "3600\n",
       "date -s +%Y%m%d%T -s \"20270329 12:0:0 +0100\"", 1806318000},
      // Set in summer time, read after the autumn change: 12:00 CEST is 11:00 CET.
      {"autumn", {2027, 11, 1, 11, 59, 59, 2}, "7200\n",
       "date -s +%Y%m%d%T -s \"20271101 12:0:0 +0200\"", 1825063200},
      // The hour the spring change skips: 02:30 CET exists only in the RTC's frame.
      {"skipped hour", {2027, 3, 28, 2, 29, 59, 1}, "3600\n",
       "date -s +%Y%m%d%T -s \"20270328 2:30:0 +0100\"", 1806197400},
      // No change between: the local time, as always.
      {"same offset", {2027, 3, 29, 11, 59, 59, 2}, "7200\n",
       "date -s +%Y%m%d%T -s \"20270329 12:0:0\"", 1806314400},
  };
  for (const Case &c : cases) {
    Pi pi;
    write_file(pi.offset_record(), c.record);
    SimRun r = pi.run(copy_world(c.rtc), {"-rtc_copy_time_to_pi"});
    EXPECT_EQ(r.out, "System time updated from RTC\n") << c.what;
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(shell_command(r), c.command) << c.what;
    EXPECT_EQ(clock_s(r), c.utc) << c.what;
  }
  // Without a record the RTC's time is taken as local time.
  Pi plain;
  SimRun r = plain.run(copy_world({2027, 3, 29, 11, 59, 59, 2}), {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(shell_command(r), "date -s +%Y%m%d%T -s \"20270329 12:0:0\"");
}

// ---- a floor for the clock ---------------------------------------------------

TEST(RtcCopyFloor, an_rtc_that_restarted_in_2000_leaves_the_clock_alone) {
  Pi pi;
  json world = copy_world({2000, 1, 1, 0, 0, 5, 7});
  SimRun r = pi.run(world, {"-rtc_copy_time_to_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update system time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(shell_command(r), "");
  // Only the tick wait's second has passed.
  EXPECT_LE(clock_s(r) - 1806271200, 2);
  EXPECT_EQ(r.err,
            "tarnlet: the RTC's time 1999-12-31 23:00:06 UTC lies before 2024-01-01 00:00:00 UTC: it "
            "has lost its time, and the system clock is left as it is (set the RTC with "
            "-rtc_set_time_from_pi once the clock is right)\n");
}

TEST(RtcCopyFloor, the_time_systemd_last_saved_is_the_floor_when_it_is_later) {
  struct Case {
    long long stamp;  // the stamp file's modification time
    bool copied;
  };
  // The RTC reads 2026-06-01 12:00:00 CEST (10:00 UTC).
  for (Case c : {Case{1780308000 + 3600, false}, Case{1780308000 - 3600, true}}) {
    Pi pi;
    write_file(pi.timesync_stamp(), "");
    struct utimbuf times = {time_t(c.stamp), time_t(c.stamp)};
    ASSERT_EQ(utime(pi.timesync_stamp().c_str(), &times), 0);
    SimRun r = pi.run(copy_world({2026, 6, 1, 11, 59, 59, 2}), {"-rtc_copy_time_to_pi"});
    EXPECT_EQ(r.exit_code, c.copied ? 0 : 1) << c.stamp;
    EXPECT_EQ(shell_command(r).empty(), !c.copied) << c.stamp;
    if (!c.copied) {
      EXPECT_NE(r.err.find("lies before 2026-06-01 11:00:00 UTC, the time saved in " + pi.timesync_stamp()),
                std::string::npos)
          << r.err;
    }
  }
}

// ---- a stopped oscillator ----------------------------------------------------

TEST(RtcStopped, a_set_whose_stop_is_never_seen_starts_the_oscillator_again) {
  json world = world_with_board({{9, 0x45}});
  set_clock(world, 1767225600);
  world["rtc"] = {{"registers", rtc_registers({2026, 1, 1, 1, 0, 42, 5})}, {"stops", false}};
  SimRun r = run_sim(world, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(r.out, "Error: Failed to update RTC time\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(writes_to(r, RTC_ADDR).back(), (std::vector<int>{0x00, 0xC2}));
  EXPECT_EQ(r.err,
            "tarnlet: the RTC's oscillator never reported its stop (OSCRUN stayed set): the RTC was "
            "not set and runs on with its old time\n");
  // It runs on, with its time.
  EXPECT_EQ(r.world["rtc"]["registers"][0].get<int>() & 0x80, 0x80);
  SimRun status = run_sim(r.world, {"-rtc_status"});
  EXPECT_NE(status.out.find("\nRTC Time\t2026:01:01:01:00:4"), std::string::npos) << status.out;
}

TEST(RtcStopped, st_clear_counts_as_stopped_wherever_the_rtc_is_read) {
  // ST cleared, OSCRUN still set: the chip holds a frozen time.
  json world = traced_world();
  auto regs = rtc_registers({2026, 1, 1, 0, 0, 0, 5});
  regs[0] = 0x00;
  world["rtc"] = {{"registers", regs}, {"stops", false}};
  SimRun status = run_sim(world, {"-rtc_status"});
  EXPECT_EQ(status.out, "Time format\tyyyy:mm:dd:hh:mm:ss\nRTC\t\tOff\nAlarm\t\tOff\n");
  SimRun json_status = run_sim(world, {"--json", "-rtc_status"});
  EXPECT_EQ(json_status.out,
            "{\"rtc_running\": false, \"rtc_time\": null, \"rtc_alarm\": null, \"rtc_power_fail\": null}\n");
  SimRun metrics = run_sim(world, {"--metrics"});
  EXPECT_NE(metrics.out.find("\ntarnlet_rtc_running 0\n"), std::string::npos) << metrics.out;
  EXPECT_EQ(metrics.out.find("tarnlet_rtc_offset_seconds"), std::string::npos) << metrics.out;
}

// ---- registers another program or a reset leaves -----------------------------

TEST(RtcRegisters, a_12_hour_rtchour_reads_as_the_hour_it_means) {
  struct Case {
    int rtchour;
    const char *shown;
  };
  for (Case c : {Case{0x61, "13"}, Case{0x72, "12"}, Case{0x52, "00"}, Case{0x49, "09"}}) {
    json world = traced_world();
    auto regs = rtc_registers({2024, 3, 5, 0, 8, 9, 3});
    regs[2] = c.rtchour;
    world["rtc"] = {{"registers", regs}};
    SimRun r = run_sim(world, {"-rtc_status"});
    EXPECT_EQ(r.out, std::string("Time format\tyyyy:mm:dd:hh:mm:ss\nRTC Time\t2024:03:05:") + c.shown +
                         ":08:09\nAlarm\t\tOff\n")
        << c.rtchour;
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(RtcRegisters, invalid_bcd_or_a_field_out_of_range_is_an_invalid_time) {
  struct Case {
    int reg, value;
  };
  // Minutes 0x3C, date 0x0F, seconds 0x5A, month 0x13, 31 April, 13 PM.
  for (Case c : {Case{1, 0x3C}, Case{4, 0x0F}, Case{0, 0xDA}, Case{5, 0x13}, Case{4, 0x31}, Case{2, 0x73}}) {
    json world = traced_world();
    auto regs = rtc_registers({2024, 4, 5, 7, 8, 9, 3});
    regs[c.reg] = c.value;
    world["rtc"] = {{"registers", regs}};
    SimRun status = run_sim(world, {"-rtc_status"});
    std::string what = std::to_string(c.reg) + "=" + std::to_string(c.value);
    EXPECT_EQ(status.out, "Time format\tyyyy:mm:dd:hh:mm:ss\nRTC\t\tOff\nAlarm\t\tOff\n") << what;
    EXPECT_EQ(status.exit_code, 1) << what;
    EXPECT_EQ(status.err.rfind("tarnlet: the RTC holds an invalid time (registers 0x00-0x06: ", 0), 0u)
        << what << status.err;
    SimRun copy = run_sim(world, {"-rtc_copy_time_to_pi"});
    EXPECT_EQ(copy.out, "Error: Failed to update system time\n") << what;
    EXPECT_EQ(copy.exit_code, 1) << what;
    EXPECT_TRUE(trace_entries(copy, "shell").empty()) << what;
  }
}

// ---- battery backup, trim and power failure --------------------------------

TEST(RtcBits, a_set_turns_the_battery_on_and_coarse_trim_off_with_the_alarm_kept) {
  json world = world_with_board({{9, 0x45}});
  set_clock(world, 1767225600, 500000);
  // At power-on: VBATEN clear; CRSTRIM and an alarm still to come in CONTROL.
  world["rtc"] = {{"registers", with_alarm(rtc_registers({2026, 1, 1, 1, 0, 0, 5}), 0x14,
                                           {2026, 2, 1, 12, 0, 0, 1})}};
  SimRun r = run_sim(world, {"-rtc_set_time_from_pi", "--keep-alarm"});
  EXPECT_EQ(r.out, "RTC time updated\n");
  auto regs = r.world["rtc"]["registers"];
  EXPECT_EQ(regs[0x03].get<int>() & 0x08, 0x08);
  EXPECT_EQ(regs[0x07], 0x10);
  EXPECT_EQ(regs[0x08], 0x45);
  EXPECT_EQ(regs[0x0D], 0x71);
}

TEST(RtcBits, power_fail_stays_until_the_time_is_set) {
  json world = world_with_board({{9, 0x45}});
  set_clock(world, 1767225600, 500000);
  auto regs = rtc_registers({2026, 1, 1, 1, 0, 0, 5}, 0x38);
  regs[0x18] = 0x05, regs[0x19] = 0x18, regs[0x1A] = 0x24, regs[0x1B] = 0x12;
  regs[0x1C] = 0x50, regs[0x1D] = 0x23, regs[0x1E] = 0x31, regs[0x1F] = 0x12;
  world["rtc"] = {{"registers", regs}};
  // The text report is as it was.
  SimRun status = run_sim(world, {"-rtc_status"});
  EXPECT_EQ(status.out, "Time format\tyyyy:mm:dd:hh:mm:ss\nRTC Time\t2026:01:01:01:00:00\nAlarm\t\tOff\n");
  SimRun metrics = run_sim(world, {"--metrics"});
  EXPECT_NE(metrics.out.find("\ntarnlet_rtc_power_failed 1\n"), std::string::npos) << metrics.out;
  // 2025-12-24 18:05 and 2025-12-31 23:50 CET.
  EXPECT_NE(metrics.out.find("\ntarnlet_rtc_power_down_timestamp_seconds 1766595900\n"), std::string::npos);
  EXPECT_NE(metrics.out.find("\ntarnlet_rtc_power_up_timestamp_seconds 1767221400\n"), std::string::npos);
  // Arming a wake-up sets the RTC but keeps the record.
  SimRun wake = run_sim(world, {"-set_wake_up_sources", "0", "0", "60"});
  EXPECT_EQ(wake.exit_code, 0);
  EXPECT_EQ(wake.world["rtc"]["registers"][0x03].get<int>() & 0x10, 0x10);
  EXPECT_EQ(wake.world["rtc"]["registers"][0x18], 0x05);
  // Setting the time clears it.
  SimRun set = run_sim(world, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(set.exit_code, 0);
  EXPECT_EQ(set.world["rtc"]["registers"][0x03].get<int>() & 0x10, 0);
  EXPECT_EQ(set.world["rtc"]["registers"][0x18], 0x00);
}

// ---- a fired alarm -----------------------------------------------------------

TEST(RtcFiredAlarm, a_fired_alarm_is_shown_as_off_and_not_kept) {
  // The board takes the RTC as a wake-up source; alarm 0 matched at 00:30
  // and its flag is up.
  json world = world_with_board({{9, 0x45}, {37, 0x01}});
  set_clock(world, 1767225600, 500000);
  world["rtc"] = {{"registers", with_alarm(rtc_registers({2026, 1, 1, 1, 0, 0, 5}), 0x10,
                                           {2026, 1, 1, 0, 30, 0, 5}, 0x78)}};
  const std::string fired = "tarnlet: the RTC alarm ----:01:01:00:30:00 has already fired";
  SimRun status = run_sim(world, {"-rtc_status"});
  EXPECT_EQ(status.out, "Time format\tyyyy:mm:dd:hh:mm:ss\nRTC Time\t2026:01:01:01:00:00\nAlarm\t\tOff\n");
  EXPECT_EQ(status.err, fired + " (it wakes nothing more)\n");
  SimRun sources = run_sim(world, {"-read_wake_up_sources"});
  EXPECT_NE(sources.out.find("RTC Alarm \t Disabled\n"), std::string::npos) << sources.out;
  EXPECT_EQ(sources.err, fired + " (it wakes nothing more)\n");
  SimRun sleep = run_sim(world, {"-sleep", "60"});
  EXPECT_NE(sleep.out.find("Wake up sources are Push Button \n"), std::string::npos) << sleep.out;
  EXPECT_EQ(sleep.err, fired + " (the RTC will not wake the Pi)\n");
  SimRun keep = run_sim(world, {"-rtc_set_time_from_pi", "--keep-alarm"});
  EXPECT_EQ(keep.out, "RTC time updated\n");
  EXPECT_EQ(keep.err, fired + " (switched off)\n");
  EXPECT_EQ(keep.world["rtc"]["registers"][0x07], 0x00);
  EXPECT_EQ(keep.world["rtc"]["registers"][0x0D], 0x75);
}

// ---- thresholds --------------------------------------------------------------

TEST(WakeThresholds, a_threshold_that_gives_raw_zero_is_refused_and_others_warn) {
  struct Case {
    std::vector<std::string> values;
    int exit;
    std::string out, err;
    int sources;  // what the board's register holds after
  };
  const std::vector<Case> cases = {
      // Raw 0 would wake the Pi the moment the power is cut.
      {{"0.01", "0", "0"}, 1,
       "ERROR: Solar Panel wake-up threshold 0.01 V is too low; the smallest accepted is 0.04 V\n"
       "Battery \t Disabled\nRTC \t\t Disabled\n",
       "", 0x00},
      {{"0", "0.01", "0"}, 1,
       "Solar Panel \t Disabled\n"
       "ERROR: Battery wake-up threshold 0.01 V is too low; the smallest accepted is 0.02 V\n"
       "RTC \t\t Disabled\n",
       "", 0x00},
      {{"0", "31", "0"}, 0, "Solar Panel \t Disabled\nBattery \t 31.00\nRTC \t\t Disabled\n",
       "tarnlet: Battery wake-up threshold 31.00 V: above the 30.00 V the board measures, it is "
       "never reached (the Battery will not wake the Pi)\n",
       0x04},
      {{"-1", "0", "0"}, 0, "Solar Panel \t Disabled\nBattery \t Disabled\nRTC \t\t Disabled\n",
       "tarnlet: Solar Panel wake-up threshold -1.00 V: negative, taken as 0 (the Solar Panel will "
       "not wake the Pi)\n",
       0x00},
      {{"12", "0", "0"}, 0, "Solar Panel \t 12.00\nBattery \t Disabled\nRTC \t\t Disabled\n",
       "tarnlet: Solar Panel wake-up threshold 12.00 V: the source already stands at 18.07 V (the "
       "board may wake the Pi as soon as it cuts the power)\n",
       0x02},
      {{"20", "0", "0"}, 0, "Solar Panel \t 20.00\nBattery \t Disabled\nRTC \t\t Disabled\n", "", 0x02},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-set_wake_up_sources"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    SimRun r = run_sim(traced_world(), args);
    std::string what = testing::PrintToString(c.values);
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.exit_code, c.exit) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.world["boards"][0]["registers"][37], c.sources) << what;
  }
}

// ---- the shutdown hook's wake-up sources -----------------------------------

TEST(NutKillPower, an_armed_rtc_wake_up_stays_armed) {
  std::string dir = make_temp_dir();
  std::string settings = settings_file(POWER_SETTINGS, dir);
  struct Case {
    const char *what;
    int sources;
    RtcDate alarm;
    int flag;
    const char *rtc_line;
    int sources_after;
  };
  const RtcDate tomorrow = {2026, 1, 2, 11, 0, 0, 6}, yesterday = {2025, 12, 31, 23, 0, 0, 4};
  for (const Case &c : {Case{"armed", 0x01, tomorrow, 0x00, "RTC \t\t 126000 seconds from now\n", 0x05},
                        Case{"fired", 0x01, yesterday, 0x08, "RTC \t\t Disabled\n", 0x04},
                        Case{"not a source", 0x00, tomorrow, 0x00, "RTC \t\t Disabled\n", 0x04}}) {
    json world = world_with_board({{37, c.sources}});
    world["clock"] = {{"unix_us", 1767225600LL * 1000000}, {"tz", "UTC0"}};
    world["rtc"] = {{"registers", with_alarm(rtc_registers({2026, 1, 1, 0, 0, 0, 5}), 0x10, c.alarm,
                                             0x70 | c.flag)}};
    SimRun r = run_sim(world, {"--nut-config", settings, "--nut-kill-power"});
    EXPECT_EQ(r.out.substr(0, r.out.find("Powering down")),
              std::string("Solar Panel \t Disabled\nBattery \t 12.80\n") + c.rtc_line)
        << c.what;
    EXPECT_EQ(r.world["boards"][0]["registers"][37], c.sources_after) << c.what;
    // The alarm's registers are not written.
    for (const auto &w : writes_to(r, RTC_ADDR)) EXPECT_EQ(w.size(), 1u) << c.what;
  }
}
