// The schedule's energy rules on the simulated Pi: a reserve battery sleeps
// until it has recovered, a recovered one follows the calendar, a surplus
// keeps the Pi up for at most surplus_max_up, missing readings decide
// nothing, and the keys' checks.
#include "board/conversions.h"
#include "board/registers.h"
#include "rtc/chip.h"
#include "tests/board_world.h"
#include "tests/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Wake at 06:00 (Berlin), up an hour; a reserve below 12.00 V that wakes at
// 12.50 V; a surplus at 13.00 V and 0.50 A for at most 2 hours.
const std::string RULES =
    "wake_at=*-*-* 06:00\n"
    "stay_up=1h\n"
    "reserve_volts=12.00\n"
    "recover_volts=12.50\n"
    "surplus_volts=13.00\n"
    "surplus_solar_amps=0.50\n"
    "surplus_max_up=2h\n";

struct Pi {
  std::string dir = make_temp_dir();
  std::string settings;
  std::string world_path = dir + "/world.json";

  explicit Pi(const std::string &schedule = RULES) : settings(settings_file(POWER_SETTINGS + schedule, dir)) {}
  // The Pi at `unix_s`, up `uptime_s`, its board reading `battery_v` and
  // `solar_a` (as raw counts of the board's scales).
  void at(long long unix_s, long long uptime_s, double battery_v, double solar_a) {
    json world;
    if (access(world_path.c_str(), F_OK) == 0) {
      world = json::parse(read_file(world_path));
    } else {
      world = BoardWorld().world();
      world["boards"][0]["registers"][REG_RTC_TRIM] = 0;
    }
    world["clock"] = {{"unix_us", unix_s * 1000000}, {"tz", "Europe/Berlin"}};
    // The RTC follows the clock it is set from; a fresh one holds the
    // world's local time.
    if (!world.contains("rtc")) world["rtc"] = json::object();
    world["uptime_us"] = uptime_s * 1000000;
    json &regs = world["boards"][0]["registers"];
    const unsigned battery = unsigned(value_to_raw(float(battery_v), SCALE_BATTERY_V));
    const unsigned solar = unsigned(value_to_raw(float(solar_a), SCALE_CURRENT));
    regs[REG_BATTERY_V] = battery & 0xFF;
    regs[REG_BATTERY_V + 1] = battery >> 8;
    regs[REG_SOLAR_CURRENT] = solar & 0xFF;
    regs[REG_SOLAR_CURRENT + 1] = solar >> 8;
    world["trace"] = json::array();
    write_file(world_path, world.dump());
  }
  SimRun run(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"--nut-config", settings};
    all.insert(all.end(), args.begin(), args.end());
    return run_sim_file(world_path, all);
  }
  SimRun timer() { return run({"--schedule-sleep", "--schedule-timer"}); }
};

bool powered_off(const SimRun &r) {
  for (const json &e : trace_entries(r, "run"))
    if (e["argv"] == json({"systemctl", "poweroff", "--check-inhibitors=yes"})) return true;
  return false;
}

int rtc_reg(const SimRun &r, int n) { return r.world["rtc"]["registers"][n].get<int>(); }
int board_reg(const SimRun &r, int n) { return r.world["boards"][0]["registers"][n].get<int>(); }

// 2026-01-01 05:30 UTC, 06:30 in Berlin: an hour after a boot at 05:30, the
// calendar's sleep (stay_up=1h) is due.
constexpr long long MORNING = 1767245400;
constexpr long long HOUR = 3600;

TEST(EnergyRules, a_reserve_battery_at_a_wake_sleeps_with_the_rtc_off_and_the_battery_wake_at_recover_volts) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi;
  // Yesterday's calendar sleep armed the RTC for 06:00 and the battery at
  // 12.80 V; the Pi woke on it to a battery that has run down overnight.
  pi.at(MORNING - HOUR, HOUR, 12.60, 0.0);
  SimRun calendar = pi.timer();
  ASSERT_EQ(calendar.exit_code, 0) << calendar.err;
  ASSERT_EQ(rtc_reg(calendar, CONTROL), ALM0EN);

  // Woken, up min_up (5 minutes): the timer's run at the wake.
  pi.at(MORNING, 300, 11.90, 0.10);
  SimRun r = pi.timer();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Sleeping until the battery reaches 12.50 V (battery wake armed, RTC alarm off)\n");
  EXPECT_EQ(r.err,
            "tarnlet: --schedule-sleep: battery 11.89 V, below reserve_volts 12.00 V (solar 0.10 A): sleeping "
            "until the battery reaches recover_volts 12.50 V, the RTC's wake left off\n");
  EXPECT_EQ(rtc_reg(r, CONTROL) & ALM0EN, 0);
  EXPECT_EQ(board_reg(r, REG_WAKE_SOURCES), WAKE_BATTERY);
  EXPECT_EQ(board_reg(r, REG_BATTERY_WAKE_V) | board_reg(r, REG_BATTERY_WAKE_V + 1) << 8, 775);
  EXPECT_TRUE(powered_off(r));

  // --schedule says so; the late hook takes the battery's wake as armed.
  SimRun shown = pi.run({"--schedule"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "Schedule \t Enabled\n"
            "Sleep Timer \t Active\n"
            "Readings \t battery 11.89 V, solar 0.10 A\n"
            "Rule \t\t reserve: the battery is below reserve_volts, 12.00 V\n"
            "Next Sleep \t 2026-01-01 06:30:00 CET, 2026-01-01 05:30:00 UTC\n"
            "Next Wake \t when the battery reaches 12.50 V (battery recovery)\n"
            "RTC Alarm \t Disabled\n"
            "Solar Panel \t Disabled\n"
            "Battery \t 12.51\n");
  SimRun cut = pi.run({"--schedule-kill-power"});
  EXPECT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_EQ(cut.out, "Powering down in 5 seconds\n");
  EXPECT_EQ(cut.world["boards"][0]["pending"], json({{"action", "sleep"}, {"delay_s", 5}}));
  EXPECT_EQ(rtc_reg(cut, CONTROL) & ALM0EN, 0);
}

// The late hook takes a battery wake for a recovery only at the threshold
// the file's recover_volts sends: one written for another voltage is not
// the reserve sleep's, and the hook arms the calendar's wake before the cut.
TEST(EnergyRules, a_battery_wake_at_another_threshold_than_recover_volts_is_no_recovery_to_the_late_hook) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi;
  pi.at(MORNING, 300, 11.90, 0.10);
  ASSERT_EQ(pi.timer().exit_code, 0);
  // The reserve sleep left the battery wake at 12.50 V; the file now says
  // 12.60 V.
  std::string rules = RULES;
  rules.replace(rules.find("recover_volts=12.50"), 19, "recover_volts=12.60");
  settings_file(POWER_SETTINGS + rules, pi.dir);
  pi.at(MORNING, 310, 11.90, 0.10);
  SimRun cut = pi.run({"--schedule-kill-power"});
  EXPECT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_EQ(cut.err, "");
  EXPECT_EQ(cut.out, "Powering down in 5 seconds\n");
  EXPECT_EQ(cut.world["boards"][0]["pending"], json({{"action", "sleep"}, {"delay_s", 5}}));
  // The calendar's next wake, 06:00 tomorrow, on the RTC and the board; the
  // battery wake at battery_wake_volts.
  EXPECT_EQ(board_reg(cut, REG_WAKE_SOURCES), WAKE_RTC | WAKE_BATTERY);
  EXPECT_EQ(board_reg(cut, REG_BATTERY_WAKE_V) | board_reg(cut, REG_BATTERY_WAKE_V + 1) << 8, 793);
  EXPECT_EQ(rtc_reg(cut, CONTROL), ALM0EN);
  EXPECT_EQ(rtc_reg(cut, ALM0SEC), 0x00);
  EXPECT_EQ(rtc_reg(cut, ALM0SEC + 1), 0x00);
  EXPECT_EQ(rtc_reg(cut, ALM0SEC + 2), 0x06);
  EXPECT_EQ(rtc_reg(cut, ALM0SEC + 3), 0x76);  // Friday, every field to match
  EXPECT_EQ(rtc_reg(cut, ALM0SEC + 4), 0x02);
  EXPECT_EQ(rtc_reg(cut, ALM0SEC + 5), 0x01);
}

TEST(EnergyRules, a_reserve_wake_that_cannot_be_armed_means_no_poweroff) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi;
  pi.at(MORNING, 300, 11.90, 0.10);
  // No RTC answers: its alarm cannot be turned off, and the board is not
  // asked for the battery's wake.
  json world = json::parse(read_file(pi.world_path));
  world["rtc"] = {{"present", false}};
  write_file(pi.world_path, world.dump());
  const json sources = world["boards"][0]["registers"][REG_WAKE_SOURCES];
  SimRun r = pi.timer();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tarnlet: --schedule-sleep: battery 11.89 V, below reserve_volts 12.00 V (solar 0.10 A): sleeping "
            "until the battery reaches recover_volts 12.50 V, the RTC's wake left off\n"
            "tarnlet: --schedule-sleep: the battery wake at 12.50 V could not be armed: the Pi stays up\n");
  EXPECT_EQ(r.world["boards"][0]["registers"][REG_WAKE_SOURCES], sources);
  EXPECT_FALSE(powered_off(r));
}

TEST(EnergyRules, a_reserve_battery_still_waits_for_min_up_after_the_wake) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi;
  pi.at(MORNING, 120, 11.90, 0.0);
  SimRun r = pi.timer();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "tarnlet: --schedule-sleep: up 120 s, less than min_up (300 s): the sleep waits\n");
  EXPECT_FALSE(powered_off(r));
  EXPECT_TRUE(transfers(r).empty());
}

TEST(EnergyRules, once_recovered_the_calendar_goes_on_as_written) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi;
  // Woken by the battery's recovery at 13:00 (Berlin), up 5 minutes: the
  // calendar's sleep comes an hour after the boot, and its wake is 06:00.
  const long long noon = MORNING + 6 * HOUR + 30 * 60;  // 12:00 UTC
  pi.at(noon, 300, 12.55, 0.80);
  SimRun r = pi.timer();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tarnlet: --schedule-sleep: battery 12.55 V, solar 0.80 A: no energy rule holds, the calendar schedule\n"
            "tarnlet: --schedule-sleep: the schedule's sleep is not due until 2026-01-01 13:55:00 CET, "
            "2026-01-01 12:55:00 UTC: the Pi stays up\n");
  EXPECT_FALSE(powered_off(r));
  SimRun shown = pi.run({"--schedule", "--json"});
  json doc = json::parse(shown.out);
  EXPECT_EQ(doc["rule"], "calendar");
  EXPECT_EQ(doc["next_sleep_utc"], "2026-01-01T12:55:00Z");
  EXPECT_EQ(doc["next_wake_utc"], "2026-01-02T05:00:00Z");
  EXPECT_EQ(doc["next_wake_source"], "calendar");
  EXPECT_EQ(doc["recover_v"], nullptr);

  pi.at(noon + 55 * 60, HOUR, 12.60, 0.80);
  SimRun sleep = pi.timer();
  EXPECT_EQ(sleep.exit_code, 0) << sleep.err;
  EXPECT_EQ(sleep.out,
            "Sleeping until 2026-01-02 06:00:00 CET, 2026-01-02 05:00:00 UTC (RTC alarm mm:dd:hh:mm:ss "
            "01:02:06:00:00)\n");
  EXPECT_EQ(rtc_reg(sleep, CONTROL), ALM0EN);
  EXPECT_EQ(board_reg(sleep, REG_WAKE_SOURCES), WAKE_RTC | WAKE_BATTERY);
  EXPECT_TRUE(powered_off(sleep));
}

TEST(EnergyRules, a_surplus_puts_the_due_sleep_off_and_takes_it_at_surplus_max_up) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi;
  pi.at(MORNING, HOUR, 13.20, 0.60);
  SimRun r = pi.timer();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tarnlet: --schedule-sleep: battery 13.20 V, at or above surplus_volts 13.00 V, and solar 0.60 A, at "
            "or above surplus_solar_amps 0.50 A: the sleep due at 2026-01-01 06:30:00 CET, 2026-01-01 05:30:00 "
            "UTC is put off to the timer's next run, until 2026-01-01 08:30:00 CET, 2026-01-01 07:30:00 UTC at "
            "the latest\n");
  EXPECT_FALSE(powered_off(r));
  SimRun shown = pi.run({"--schedule"});
  EXPECT_EQ(shown.out,
            "Schedule \t Enabled\n"
            "Sleep Timer \t Active\n"
            "Readings \t battery 13.20 V, solar 0.60 A\n"
            "Rule \t\t surplus: a due sleep waits for the next timer run, until 2026-01-01 08:30:00 CET, "
            "2026-01-01 07:30:00 UTC at the latest\n"
            "Next Sleep \t 2026-01-01 06:35:00 CET, 2026-01-01 05:35:00 UTC\n"
            "Next Wake \t 2026-01-02 06:00:00 CET, 2026-01-02 05:00:00 UTC (calendar)\n"
            "RTC Alarm \t Disabled\n"
            "Solar Panel \t Disabled\n"
            "Battery \t Disabled\n");

  // Still in surplus two hours on: surplus_max_up has run out.
  pi.at(MORNING + 2 * HOUR, 3 * HOUR, 13.30, 1.20);
  SimRun taken = pi.timer();
  EXPECT_EQ(taken.exit_code, 0) << taken.err;
  EXPECT_EQ(taken.err,
            "tarnlet: --schedule-sleep: battery 13.30 V and solar 1.20 A in surplus, but surplus_max_up ran out "
            "at 2026-01-01 08:30:00 CET, 2026-01-01 07:30:00 UTC: the sleep is taken\n");
  EXPECT_EQ(taken.out,
            "Sleeping until 2026-01-02 06:00:00 CET, 2026-01-02 05:00:00 UTC (RTC alarm mm:dd:hh:mm:ss "
            "01:02:06:00:00)\n");
  EXPECT_TRUE(powered_off(taken));
}

TEST(EnergyRules, a_full_battery_without_the_panels_current_is_no_surplus) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi;
  pi.at(MORNING, HOUR, 13.20, 0.40);
  SimRun r = pi.timer();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "tarnlet: --schedule-sleep: battery 13.20 V, solar 0.40 A: no energy rule holds, the calendar schedule\n");
  EXPECT_TRUE(powered_off(r));
}

TEST(EnergyRules, without_the_boards_readings_no_rule_is_applied_and_the_calendar_goes_on) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi;
  // A battery in reserve, but its reading does not come: the first read is
  // not acknowledged.
  pi.at(MORNING, HOUR, 11.90, 0.0);
  json world = json::parse(read_file(pi.world_path));
  world["faults"] = json::array({{{"addr", 0}, {"dir", "read"}, {"nth", 1}, {"times", 1}, {"effect", "nack"}}});
  write_file(pi.world_path, world.dump());
  SimRun r = pi.timer();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "tarnlet: board at 0x00: no answer: NACK (run tarnlet -i2c_find to look for the board)\n"
            "tarnlet: --schedule-sleep: the board's battery and solar readings could not be read: no energy rule "
            "applies, the calendar schedule as written\n");
  EXPECT_EQ(r.out,
            "Error: I2C read error\n"
            "Sleeping until 2026-01-02 06:00:00 CET, 2026-01-02 05:00:00 UTC (RTC alarm mm:dd:hh:mm:ss "
            "01:02:06:00:00)\n");
  EXPECT_EQ(rtc_reg(r, CONTROL), ALM0EN);
  EXPECT_EQ(board_reg(r, REG_WAKE_SOURCES), WAKE_RTC | WAKE_BATTERY);
  EXPECT_TRUE(powered_off(r));

  // A board that answers nothing at all cannot be armed: the Pi stays up.
  world["faults"] = json::array({{{"addr", 0}, {"dir", "read"}, {"times", 0}, {"effect", "nack"}}});
  write_file(pi.world_path, world.dump());
  SimRun none = pi.timer();
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("no energy rule applies, the calendar schedule as written\n"), std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find("could not be armed: the Pi stays up\n"), std::string::npos) << none.err;
  EXPECT_FALSE(powered_off(none));
}

TEST(EnergyRules, each_fault_of_the_keys_is_one_file_line_and_nothing_reaches_the_board) {
  NEEDS_SYSTEMD_ANALYZE();
  struct Case {
    std::string rules;
    std::string message;  // after "tarnlet: FILE:"
  };
  const std::string calendar = "wake_at=*-*-* 06:00\nstay_up=1h\n";  // lines 6 and 7
  const std::vector<Case> cases = {
      {"reserve_volts=12.00\n", "8: reserve_volts: needs recover_volts, the battery voltage that wakes the Pi again"},
      {"recover_volts=12.50\n", "8: recover_volts: given without reserve_volts"},
      {"reserve_volts=12.00\nrecover_volts=12.00\n",
       "9: recover_volts: 12.00 is not above reserve_volts=12.00 (the Pi would wake to a reserve battery)"},
      {"reserve_volts=11.80\nrecover_volts=12.50\n",
       "8: reserve_volts: 11.80 is at or below low_battery_volts=11.80 (the Pi is shut down first)"},
      {"reserve_volts=12.00\nrecover_volts=30.01\n", "9: recover_volts: out of range (0.00 to 30.00 V)"},
      {"reserve_volts=twelve\n", "8: reserve_volts: not a voltage (volts with at most two decimals)"},
      {"reserve_volts=12.00\nreserve_volts=12.10\n", "9: reserve_volts: given twice"},
      {"surplus_volts=13.00\n", "8: surplus_volts: needs surplus_solar_amps, the panel current that makes a surplus"},
      {"surplus_volts=13.0\nsurplus_solar_amps=half\n",
       "9: surplus_solar_amps: not a current (amperes with at most two decimals)"},
      {"reserve_volts=12.00\nrecover_volts=12.50\nsurplus_volts=12.50\nsurplus_solar_amps=0.5\n",
       "10: surplus_volts: 12.50 is not above recover_volts=12.50"},
      {"surplus_volts=11.50\nsurplus_solar_amps=0.5\n", "8: surplus_volts: 11.50 is not above low_battery_volts=11.80"},
      {"surplus_volts=13.00\nsurplus_solar_amps=0.5\nsurplus_max_up=a while\n",
       "10: surplus_max_up: not a time span systemd takes (such as 2h)"},
      {"surplus_max_up=2h\n", "8: surplus_max_up: given without surplus_volts"},
  };
  for (const Case &c : cases) {
    Pi pi(calendar + c.rules);
    pi.at(MORNING, HOUR, 12.60, 0.0);
    for (const char *command : {"--schedule-sleep", "--schedule"}) {
      SimRun r = pi.run({command});
      EXPECT_EQ(r.exit_code, 1) << c.rules << command;
      EXPECT_EQ(r.out, "") << c.rules << command;
      EXPECT_EQ(r.err, "tarnlet: " + pi.settings + ":" + c.message + "\n") << c.rules << command;
      EXPECT_TRUE(transfers(r).empty()) << c.rules << command;
      EXPECT_FALSE(powered_off(r)) << c.rules << command;
    }
  }
}

TEST(EnergyRules, the_generators_timer_runs_at_each_wake_when_a_reserve_is_set) {
  NEEDS_SYSTEMD_ANALYZE();
  Pi pi("wake_at=*-*-* 06:00\nreserve_volts=12.00\nrecover_volts=12.50\n");
  pi.at(MORNING, HOUR, 12.60, 0.0);
  SimRun r = pi.run({"--schedule-units", pi.dir});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(pi.dir + "/tarnlet-schedule-sleep.timer"),
            generated_timer(pi.settings,
                            "# At each wake, once min_up allows: a battery below reserve_volts\n"
                            "# goes back to sleep.\n"
                            "OnBootSec=5min\n"));
  // With the battery at 12.60 V nothing is due: the calendar has no sleep.
  SimRun up = pi.timer();
  EXPECT_EQ(up.exit_code, 0) << up.err;
  EXPECT_EQ(up.err,
            "tarnlet: --schedule-sleep: battery 12.60 V, solar 0.00 A: no energy rule holds, the calendar schedule\n"
            "tarnlet: --schedule-sleep: the schedule's sleep is not due (it has none): the Pi stays up\n");
  EXPECT_FALSE(powered_off(up));
}

TEST(EnergyRules, the_metrics_give_the_rule_and_the_next_wake_as_series_that_promtool_accepts) {
  NEEDS_SYSTEMD_ANALYZE();
  struct Case {
    double battery_v, solar_a;
    std::vector<std::string> present;
    std::string absent;
  };
  const std::vector<Case> cases = {
      {11.90, 0.10,
       {"tarnlet_schedule_rule{rule=\"reserve\"} 1", "tarnlet_schedule_rule{rule=\"calendar\"} 0",
        "tarnlet_schedule_next_sleep_timestamp_seconds 1767245400",
        "tarnlet_schedule_next_wake_battery_volts 12.50"},
       "tarnlet_schedule_next_wake_timestamp_seconds"},
      {12.60, 0.10,
       {"tarnlet_schedule_rule{rule=\"calendar\"} 1", "tarnlet_schedule_rule{rule=\"reserve\"} 0",
        "tarnlet_schedule_next_wake_timestamp_seconds 1767330000"},
       "tarnlet_schedule_next_wake_battery_volts"},
      {13.20, 0.60,
       {"tarnlet_schedule_rule{rule=\"surplus\"} 1", "tarnlet_schedule_next_sleep_timestamp_seconds 1767245700",
        "tarnlet_schedule_next_wake_timestamp_seconds 1767330000"},
       "tarnlet_schedule_next_wake_battery_volts"},
  };
  for (const Case &c : cases) {
    Pi pi;
    pi.at(MORNING, HOUR, c.battery_v, c.solar_a);
    SimRun r = pi.run({"--metrics"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const std::string &line : c.present)
      EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find(c.absent), std::string::npos) << c.absent;
    if (system("command -v promtool >/dev/null") != 0) continue;
    write_file(pi.dir + "/metrics.prom", r.out);
    EXPECT_EQ(system(("promtool check metrics < '" + pi.dir + "/metrics.prom'").c_str()), 0) << r.out;
  }
}

}  // namespace
