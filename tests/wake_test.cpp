// The wake-up sources and the RTC wake alarm.
#include "board/registers.h"
#include "tests/board_world.h"
#include "tests/harness.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::vector<int>>;

// Thursday 1 January 2026, 01:00:00 in Berlin.
constexpr long long NEW_YEAR_2026 = 1767225600;
// Saturday 31 December 2022, 23:59:59 in Berlin.
constexpr long long LAST_SECOND_OF_2022 = 1672527599;

const std::string NO_THRESHOLDS = "Solar Panel \t Disabled\nBattery \t Disabled\n";

json wake_world(std::map<int, int> board = {}, long long unix_s = NEW_YEAR_2026) {
  board.emplace(9, 0x45);
  json world = world_with_board(board);
  set_clock_before(world, unix_s);
  return world;
}

// The board writes after the first read, without the read pointers.
Bytes board_settings(const SimRun &r) {
  Bytes found;
  for (const auto &w : writes_to(r, 0))
    if (w[0] != 0x40) found.push_back(w);
  return found;
}

Bytes command(int code) { return {{71, code}, {65, 0xA5}, {66, 0x5A}}; }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The alarm-0 block written after the RTC was set, or empty.
std::vector<int> alarm_block(const SimRun &r) {
  for (const auto &w : writes_to(r, RTC_ADDR))
    if (w[0] == 0x0A) return w;
  return {};
}

TEST(WakeSources, an_rtc_wake_up_sets_the_rtc_then_arms_alarm_0_and_tells_the_board) {
  SimRun r = run_sim(wake_world({{37, 0x08}}), {"-set_wake_up_sources", "0", "0", "3600"});
  EXPECT_EQ(r.out, NO_THRESHOLDS + "RTC \t\t 3600 seconds from now\n");
  EXPECT_EQ(r.exit_code, 0);
  Bytes expected = {{0x00},       {0x00, 0x00}, {0x03},
                    {0x00, 0x00, 0x00, 0x01, 0x0D, 0x01, 0x01, 0x26},
                    {0x08, 0x45}, {0x07},       {0x07, 0x00},
                    {0x0D, 0x00}, {0x07, 0x00}, {0x00, 0x80},
                    {0x00},       {0x07},       {0x07, 0x00},
                    {0x0D, 0x00}, {0x0A, 0x00, 0x00, 0x02, 0x75, 0x01, 0x01},
                    {0x07, 0x10}};
  EXPECT_EQ(writes_to(r, RTC_ADDR), expected);
  EXPECT_EQ(board_settings(r), concat({{{67, 0x09}}, command(23)}));
  auto regs = r.world["rtc"]["registers"];
  EXPECT_EQ(regs[0x07], 0x10);
  EXPECT_EQ(regs[0x0D], 0x75);
  EXPECT_EQ(r.world["boards"][0]["registers"][37], 0x09);
}

TEST(WakeSources, rtc_wake_ups_up_to_364_days_ahead_are_armed_and_whole_seconds_decide) {
  struct Case {
    std::string typed;
    std::string shown;  // the seconds armed; empty when refused
    std::vector<int> block;
  };
  // Thursday 31 December 2026, 01:00:00, and 16777217 s on (a float would
  // give 16777216): Tuesday 14 July 2026, 04:20:17 UTC, which the RTC, set
  // in winter time, reads as 05:20:17.
  const std::vector<int> limit = {0x0A, 0x00, 0x00, 0x01, 0x75, 0x31, 0x12};
  for (Case c : {Case{"31449600", "31449600", limit}, Case{"31449600.9", "31449600", limit},
                 Case{"16777217", "16777217", {0x0A, 0x17, 0x20, 0x05, 0x73, 0x14, 0x07}},
                 Case{"31449601", "", {}}, Case{"31449602", "", {}}, Case{"1e12", "", {}}}) {
    SimRun r = run_sim(wake_world(), {"-set_wake_up_sources", "0", "0", c.typed});
    const bool armed = !c.shown.empty();
    std::string range = armed ? "" : "Error : Number of seconds must be less than 31449600\n";
    EXPECT_EQ(r.out, NO_THRESHOLDS + range + "RTC \t\t " +
                         (armed ? c.shown + " seconds from now\n" : std::string("Disabled\n")))
        << c.typed;
    EXPECT_EQ(r.exit_code, armed ? 0 : 1) << c.typed;
    EXPECT_EQ(alarm_block(r), c.block) << c.typed;
    if (!armed) {
      // Nothing set; CONTROL read to see that alarm 0 is off.
      EXPECT_EQ(writes_to(r, RTC_ADDR), (Bytes{{0x07}})) << c.typed;
    }
    EXPECT_EQ(board_settings(r), concat({{{67, armed ? 0x01 : 0x00}}, command(23)})) << c.typed;
  }
}

// A refused alarm leaves no earlier one armed: the board's RTC bit goes off
// with ALM0EN.
TEST(WakeSources, a_refused_alarm_switches_off_the_alarm_armed_before_and_the_board_bit) {
  json world = wake_world({{37, 0x01}});
  world["rtc"] = {{"registers", with_alarm(rtc_registers({2026, 1, 1, 1, 0, 0, 5}), 0x10,
                                           {2026, 1, 2, 12, 0, 0, 6})}};
  SimRun r = run_sim(world, {"-set_wake_up_sources", "6", "0", "40000000"});
  EXPECT_EQ(r.out, "Solar Panel \t 6.00\nBattery \t Disabled\n"
                   "Error : Number of seconds must be less than 31449600\nRTC \t\t Disabled\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(writes_to(r, RTC_ADDR), (Bytes{{0x07}, {0x07, 0x00}}));
  EXPECT_EQ(r.world["rtc"]["registers"][0x07], 0x00);
  // Solar alone.
  EXPECT_EQ(r.world["boards"][0]["registers"][37], 0x02);
}

TEST(WakeSources, zero_and_negative_values_disable_every_source_and_keep_the_board_bits) {
  for (std::vector<std::string> values : {std::vector<std::string>{"0", "0", "0"}, {"-5", "-1", "-60"}}) {
    std::vector<std::string> args = {"-set_wake_up_sources"};
    args.insert(args.end(), values.begin(), values.end());
    SimRun r = run_sim(wake_world({{37, 0xFF}}), args);
    EXPECT_EQ(r.out, NO_THRESHOLDS + "RTC \t\t Disabled\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(board_settings(r), concat({{{67, 0xF8}}, command(23)}));
    EXPECT_TRUE(writes_to(r, RTC_ADDR).empty());
  }
}

TEST(WakeSources, thresholds_are_sent_truncated_and_read_back_rounded) {
  SimRun set = run_sim(wake_world(), {"-set_wake_up_sources", "5.5", "12.5", "0"});
  EXPECT_EQ(set.out, "Solar Panel \t 5.50\nBattery \t 12.50\nRTC \t\t Disabled\n");
  EXPECT_EQ(set.exit_code, 0);
  EXPECT_EQ(board_settings(set), concat({{{67, 0xAA}, {68, 0x00}}, command(13),
                                         {{67, 0x07}, {68, 0x03}}, command(15),
                                         {{67, 0x06}}, command(23)}));
  SimRun read = run_sim_file(set.world_path, {"-read_wake_up_sources"});
  EXPECT_EQ(read.out, "Push Button \t Enabled\nSolar Panel \t 5.49\nBattery \t 12.51\n"
                      "RTC Alarm \t Disabled\n");
  EXPECT_EQ(read.exit_code, 0);
}

TEST(WakeSources, a_threshold_beyond_16_bits_is_refused_and_the_rest_still_set) {
  struct Case {
    std::vector<std::string> values;
    std::string out;
    Bytes settings;
  };
  std::vector<Case> cases = {
      {{"3000", "12.5", "0"},
       "ERROR: Solar Panel wake-up threshold 3000.00 V is too high; the largest accepted is 2114.06 V\n"
       "Battery \t 12.50\nRTC \t\t Disabled\n",
       concat({{{67, 0x07}, {68, 0x03}}, command(15), {{67, 0x04}}, command(23)})},
      {{"2114.07", "0", "0"},
       "ERROR: Solar Panel wake-up threshold 2114.07 V is too high; the largest accepted is 2114.06 V\n"
       "Battery \t Disabled\nRTC \t\t Disabled\n",
       concat({{{67, 0x00}}, command(23)})},
      {{"5.5", "1100", "0"},
       "Solar Panel \t 5.50\n"
       "ERROR: Battery wake-up threshold 1100.00 V is too high; the largest accepted is 1057.03 V\n"
       "RTC \t\t Disabled\n",
       concat({{{67, 0xAA}, {68, 0x00}}, command(13), {{67, 0x02}}, command(23)})},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-set_wake_up_sources"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    SimRun r = run_sim(wake_world(), args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(board_settings(r), c.settings);
  }
}

TEST(WakeSources, the_largest_thresholds_shown_are_accepted) {
  SimRun r = run_sim(wake_world(), {"-set_wake_up_sources", "2114.06", "1057.03", "0"});
  EXPECT_EQ(r.out, "Solar Panel \t 2114.06\nBattery \t 1057.03\nRTC \t\t Disabled\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(board_settings(r), concat({{{67, 0xFF}, {68, 0xFF}}, command(13),
                                       {{67, 0xFF}, {68, 0xFF}}, command(15),
                                       {{67, 0x06}}, command(23)}));
}

TEST(WakeSources, fractions_of_a_second_are_dropped) {
  SimRun r = run_sim(wake_world(), {"-set_wake_up_sources", "0", "0", "90.9"});
  EXPECT_EQ(r.out, NO_THRESHOLDS + "RTC \t\t 90 seconds from now\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(alarm_block(r), (std::vector<int>{0x0A, 0x30, 0x01, 0x01, 0x75, 0x01, 0x01}));
}

TEST(WakeSources, an_alarm_for_the_current_second_is_refused_and_fails_the_command) {
  SimRun r = run_sim(wake_world(), {"-set_wake_up_sources", "0", "0", "0.5"});
  EXPECT_EQ(r.out, NO_THRESHOLDS + "Error : Failed to setup alarm\nRTC \t\t Disabled\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(alarm_block(r).empty());
  // CONTROL read last: alarm 0 is off already.
  EXPECT_EQ(writes_to(r, RTC_ADDR).back(), (std::vector<int>{0x07}));
  EXPECT_EQ(board_settings(r), concat({{{67, 0x00}}, command(23)}));
}

TEST(WakeSources, a_failed_trim_read_fails_the_alarm_and_the_command) {
  json world = wake_world();
  world["faults"] = json::array({board_read_fault(9)});
  SimRun r = run_sim(world, {"-set_wake_up_sources", "0", "0", "60"});
  EXPECT_EQ(r.out, NO_THRESHOLDS +
                       "Error: I2C read error\nError : Failed to setup alarm\nRTC \t\t Disabled\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(writes_to(r, RTC_ADDR), (Bytes{{0x07}}));
  EXPECT_EQ(board_settings(r), concat({{{67, 0x00}}, command(23)}));
}

TEST(WakeSources, an_alarm_that_fails_in_any_layer_is_reported_and_fails_the_command) {
  struct Case {
    const char *what;
    json faults;
    bool stops;
    std::vector<int> last_rtc_write;
  };
  std::vector<Case> cases = {
      // Last, alarm 0 is switched off where it is on.
      {"the oscillator never stops", json::array(), false, {0x07}},
      {"the RTC time read", json::array({rtc_fault("read", 0x00)}), true, {0x07}},
      {"the alarm block write", json::array({rtc_fault("write", 0x0A)}), true, {0x07, 0x00}},
      {"the CONTROL write", json::array({{{"addr", RTC_ADDR}, {"dir", "write"}, {"prefix", {0x07, 0x10}},
                                         {"effect", "nack"}}}),
       true, {0x07}},
  };
  for (const Case &c : cases) {
    json world = wake_world();
    world["faults"] = c.faults;
    world["rtc"] = {{"stops", c.stops}};
    SimRun r = run_sim(world, {"-set_wake_up_sources", "0", "0", "60"});
    EXPECT_EQ(r.out, NO_THRESHOLDS + "Error : Failed to setup alarm\nRTC \t\t Disabled\n")
        << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(writes_to(r, RTC_ADDR).back(), c.last_rtc_write) << c.what;
    EXPECT_EQ(board_settings(r), concat({{{67, 0x00}}, command(23)})) << c.what;
    EXPECT_EQ(r.world["rtc"]["registers"][0x07].get<int>() & 0x10, 0) << c.what;
  }
}

// A threshold that did not reach the board must not go out as a source (the
// board would compare against the threshold it held): nothing more is sent.
TEST(WakeSources, a_failed_threshold_write_stops_the_command_before_the_sources) {
  json world = wake_world();
  world["faults"] = json::array({nack(0, "write", {67, 0x07})});
  SimRun r = run_sim(world, {"-set_wake_up_sources", "0", "12.5", "0"});
  EXPECT_EQ(r.out, "Solar Panel \t Disabled\nError: I2C write error 1\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(board_settings(r), concat({{{67, 0x07}}}));
  // The board's battery (12.91 V, as -battery_v shows it) stands above the threshold.
  EXPECT_EQ(r.err, "tarnlet: Battery wake-up threshold 12.50 V: the source already stands at 12.91 V (the "
                   "board may wake the Pi as soon as it cuts the power)\n"
                   "tarnlet: board at 0x00: no answer: NACK (run tarnlet -i2c_find to look for the board)\n"
                   "tarnlet: board at 0x00: command 15 (battery wake-up threshold) not sent: the write of its "
                   "parameter to register 67 failed (run the command again)\n");
}

TEST(WakeSources, a_wake_up_across_new_year_is_accepted_through_the_year) {
  SimRun r = run_sim(wake_world({}, LAST_SECOND_OF_2022), {"-set_wake_up_sources", "0", "0", "1"});
  EXPECT_EQ(r.out, NO_THRESHOLDS + "RTC \t\t 1 seconds from now\n");
  EXPECT_EQ(r.exit_code, 0);
  // Sunday 1 January, 00:00:00.
  EXPECT_EQ(alarm_block(r), (std::vector<int>{0x0A, 0x00, 0x00, 0x00, 0x71, 0x01, 0x01}));
  EXPECT_EQ(writes_to(r, RTC_ADDR).back(), (std::vector<int>{0x07, 0x10}));
}

TEST(WakeSources, a_failed_read_of_the_sources_sends_the_board_bits_as_zero) {
  json world = wake_world({{37, 0xF8}});
  world["faults"] = json::array({board_read_fault(37)});
  SimRun r = run_sim(world, {"-set_wake_up_sources", "0", "0", "0"});
  EXPECT_EQ(r.out, "Error: I2C read error\n" + NO_THRESHOLDS + "RTC \t\t Disabled\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(board_settings(r), concat({{{67, 0x00}}, command(23)}));
}

// The time block of a run's RTC set: the 8-byte write from RTCSEC on.
std::vector<int> time_block(const SimRun &r) {
  for (const auto &w : writes_to(r, RTC_ADDR))
    if (w.size() == 8 && w[0] == 0x00) return w;
  return {};
}

TEST(SystemToRtcTimer, sets_the_time_and_leaves_an_armed_wake_up_as_it_was) {
  SimRun arm = run_sim(wake_world({{37, 0x08}}), {"-set_wake_up_sources", "0", "0", "3600"});
  ASSERT_EQ(arm.exit_code, 0) << arm.out;
  SimRun sleep = run_sim_file(arm.world_path, {"-sleep", "30"});
  ASSERT_EQ(sleep.exit_code, 0) << sleep.out;
  ASSERT_NE(sleep.out.find("Wake up sources are Push Button ,RTC\n"), std::string::npos) << sleep.out;
  const json before = sleep.world;

  std::vector<std::string> command =
      exec_start_arguments(std::string(TARNLET_SOURCE_DIR) + "/systemd/tarnlet-system-to-rtc.service.in");
  ASSERT_FALSE(command.empty());
  SimRun timer = run_sim_file(arm.world_path, command);
  EXPECT_EQ(timer.out, "RTC time updated\n");
  EXPECT_EQ(timer.exit_code, 0);
  EXPECT_EQ(timer.err, "");

  // Alarm 0 as armed: 02:00:00 on 1 January, a Thursday, ALM0EN alone in CONTROL.
  auto regs = timer.world["rtc"]["registers"];
  EXPECT_EQ(regs[0x07], 0x10);
  EXPECT_EQ((std::vector<int>{regs[0x0A], regs[0x0B], regs[0x0C], regs[0x0D], regs[0x0E], regs[0x0F]}),
            (std::vector<int>{0x00, 0x00, 0x02, 0x75, 0x01, 0x01}));
  for (int reg : {0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F})
    EXPECT_EQ(regs[reg], before["rtc"]["registers"][reg]) << reg;
  // The board still takes the RTC as a wake-up source.
  EXPECT_EQ(timer.world["boards"][0]["registers"][37], 0x09);
  EXPECT_TRUE(board_settings(timer).empty());

  // The time is the one the plain command sets from the same moment; the
  // plain command switches the alarm off.
  SimRun plain = run_sim(before, {"-rtc_set_time_from_pi"});
  EXPECT_EQ(plain.out, "RTC time updated\n");
  ASSERT_FALSE(time_block(plain).empty());
  EXPECT_EQ(time_block(timer), time_block(plain));
  for (int reg = 0x00; reg <= 0x06; reg++) EXPECT_EQ(regs[reg], plain.world["rtc"]["registers"][reg]) << reg;
  EXPECT_EQ(plain.world["rtc"]["registers"][0x07], 0x00);

  SimRun read = run_sim_file(arm.world_path, {"-read_wake_up_sources"});
  EXPECT_EQ(read.out, "Push Button \t Enabled\n" + NO_THRESHOLDS +
                          "RTC Alarm \t Enabled, mm:dd:hh:mm:ss 01:01:02:00:00\n");
}

json read_world(int sources, int control) {
  json world = wake_world({{37, sources}, {29, 0x07}, {30, 0x03}, {33, 0xAA}, {34, 0x00}});
  // Alarm 0 at 11-02 03:04:05, a Monday.
  auto regs = with_alarm(rtc_registers({2026, 1, 1, 1, 0, 0, 5}), control, {2026, 11, 2, 3, 4, 5, 2});
  world["rtc"] = {{"registers", regs}};
  return world;
}

TEST(ReadWakeSources, lists_the_push_button_first_then_each_source) {
  const std::string button = "Push Button \t Enabled\n";
  const std::string off = "Solar Panel \t Disabled\nBattery \t Disabled\n";
  struct Case {
    int sources, control;
    std::string out;
  };
  std::vector<Case> cases = {
      {0x00, 0x10, button + off + "RTC Alarm \t Disabled\n"},
      {0x01, 0x00, button + off + "RTC Alarm \t Disabled\n"},
      {0xF8, 0x10, button + off + "RTC Alarm \t Disabled\n"},
      {0x07, 0x10,
       button + "Solar Panel \t 5.49\nBattery \t 12.51\n" +
           "RTC Alarm \t Enabled, mm:dd:hh:mm:ss 11:02:03:04:05\n"},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(read_world(c.sources, c.control), {"-read_wake_up_sources"});
    EXPECT_EQ(r.out, c.out) << c.sources << " " << c.control;
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(ReadWakeSources, either_read_failing_prints_read_failed) {
  json board_fails = read_world(0x07, 0x10);
  board_fails["faults"] = json::array({board_read_fault(0)});
  SimRun r = run_sim(board_fails, {"-read_wake_up_sources"});
  EXPECT_EQ(r.out, "Error: I2C read error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(rtc_lines(r), (std::vector<std::string>{"write 0x6f 00 ok", "read 0x6f n=17 ok"}));

  json rtc_fails = read_world(0x07, 0x10);
  rtc_fails["rtc"]["present"] = false;
  r = run_sim(rtc_fails, {"-read_wake_up_sources"});
  EXPECT_EQ(r.out, "Error: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace

namespace {

// A voltage in a warning reads as the reports show it: the same conversion
// and the same rounding, raw values where a rounding of its own would differ
// among them.
TEST(WakeSources, the_warning_shows_the_sources_voltage_as_the_reports_do) {
  struct Case {
    int reg;
    unsigned raw;
    const char *report;  // the option that shows the reading
    const char *source;
  };
  const Case cases[] = {
      {REG_SOLAR_V, 560, "-solar_v", "Solar Panel"},   {REG_SOLAR_V, 1023, "-solar_v", "Solar Panel"},
      {REG_SOLAR_V, 31, "-solar_v", "Solar Panel"},    {REG_BATTERY_V, 800, "-battery_v", "Battery"},
      {REG_BATTERY_V, 744, "-battery_v", "Battery"},   {REG_BATTERY_V, 1023, "-battery_v", "Battery"},
  };
  for (const Case &c : cases) {
    json world = BoardWorld().u16(c.reg, c.raw).world();
    SimRun shown = run_sim(world, {c.report});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    const std::string volts = shown.out.substr(0, shown.out.find('\n'));
    const bool solar = c.reg == REG_SOLAR_V;
    SimRun r = run_sim(world, {"-set_wake_up_sources", solar ? "0.5" : "0", solar ? "0" : "0.5", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, std::string("tarnlet: ") + c.source + " wake-up threshold 0.50 V: the source already stands at " +
                         volts + " V (the board may wake the Pi as soon as it cuts the power)\n")
        << c.report << " " << c.raw;
  }
}

}  // namespace
