// Duty-cycle schedules: the next wake from systemd's evaluator, the sleep
// (the wake armed and read back before the poweroff), the postponements, the
// settings' checks, and the generator's units.
#include "board/registers.h"
#include "cli/schedule_reports.h"
#include "rtc/chip.h"
#include "tests/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>

namespace {

// The source tree's root, from a macro the build has to define. The hook, generator and unit
// templates, the JSON schema and its validator script are read below this path, not from an
// installed copy.
const std::string SOURCE = TARNLET_SOURCE_DIR;

// The power-event settings and `schedule`.
std::string schedule_settings(const std::string &schedule, const std::string &dir = make_temp_dir()) {
  return settings_file(POWER_SETTINGS + schedule, dir);
}

// Berlin, the clock at `unix_s`, the RTC holding its local time.
json berlin_world(long long unix_s) {
  json world = traced_world();
  world["clock"] = {{"unix_us", unix_s * 1000000}, {"tz", "Europe/Berlin"}};
  return world;
}

// Reads from the world as the run left it, so a value here is what the simulated chip holds
// afterwards, not a transfer seen on the bus.
int reg(const json &world, int n) { return world["rtc"]["registers"][n].get<int>(); }
int board_reg(const json &world, int n) { return world["boards"][0]["registers"][n].get<int>(); }

// The programs the run started, one line each.
std::vector<std::string> programs_run(const SimRun &r) {
  std::vector<std::string> lines;
  for (const json &e : trace_entries(r, "run")) {
    std::string line;
    // Joining with single spaces loses the argument boundaries: a calendar expression such as
    // "*-*-* 06:00", passed as one word or as two, gives the same line.
    for (const json &w : e["argv"]) line += (line.empty() ? "" : " ") + w.get<std::string>();
    lines.push_back(line);
  }
  return lines;
}

// Compares the whole line, so an option added or moved in the tool's command makes this false. A
// check that a program did not run then passes without proving anything; it relies on other tests
// that expect the same line to be there.
bool ran(const SimRun &r, const std::string &line) {
  for (const std::string &l : programs_run(r))
    if (l == line) return true;
  return false;
}

constexpr const char POWEROFF[] = "systemctl poweroff --check-inhibitors=yes";

TEST(NextWake, is_systemds_first_elapse_far_enough_after_the_request_in_berlin) {
  NEEDS_SYSTEMD_ANALYZE();
  struct Case {
    const char *what;
    long long now;
    const char *wake_at;
    const char *wake_utc;
  };
  const std::vector<Case> cases = {
      {"daily", 1767225600, "*-*-* 06:00", "2026-01-01T05:00:00Z"},
      {"weekdays only, from a Saturday", 1767441600, "Mon..Fri 07:30", "2026-01-05T06:30:00Z"},
      {"every 30 min", 1767226200, "*:0/30", "2026-01-01T00:30:00Z"},
      {"end of month", 1770681600, "*-*~01 12:00", "2026-02-28T11:00:00Z"},
      {"29 February", 1811808000, "*-02-29 06:00", "2028-02-29T05:00:00Z"},
      // 06:00 on the day of the spring change is 06:00 CEST; 02:30 does not
      // exist that night and systemd goes on to the next day's.
      {"spring change, wall clock kept", 1774699200, "*-*-* 06:00", "2026-03-29T04:00:00Z"},
      {"spring change, a time that does not exist", 1774699200, "*-*-* 02:30", "2026-03-30T00:30:00Z"},
      // 02:30 comes twice in the autumn night: systemd takes the first.
      {"autumn change, wall clock kept", 1792843200, "*-*-* 06:00", "2026-10-25T05:00:00Z"},
      {"autumn change, a time that comes twice", 1792843200, "*-*-* 02:30", "2026-10-25T00:30:00Z"},
      // 60 s before 00:30 UTC: closer than the delay and the margin.
      {"too close to the power cut", 1767227340, "*:0/30", "2026-01-01T01:00:00Z"},
  };
  for (const Case &c : cases) {
    std::string settings = schedule_settings(std::string("wake_at=") + c.wake_at + "\n");
    SimRun r = run_sim(berlin_world(c.now), {"--nut-config", settings, "--schedule", "--json"});
    ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    json doc = json::parse(r.out);
    EXPECT_EQ(doc["next_wake_utc"], c.wake_utc) << c.what;
    EXPECT_EQ(doc["next_sleep_utc"], nullptr) << c.what;
    EXPECT_TRUE(ran(r, "systemd-analyze calendar --iterations=2 --base-time=@" +
                           std::to_string(c.now + 119) + " -- " + c.wake_at))
        << c.what;
  }
}

TEST(Schedule, says_that_none_is_set_where_the_file_holds_no_schedule) {
  NEEDS_SYSTEMD_ANALYZE();
  std::string settings = schedule_settings("");
  SimRun r = run_sim(berlin_world(1767225600), {"--config", settings, "--schedule"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Schedule \t None set (no wake_at, sleep_at or stay_up in " + settings + ")\n"
            "Sleep Timer \t Active\n"
            "Next Sleep \t None\n"
            "Next Wake \t None\n"
            "RTC Alarm \t Disabled\n"
            "Solar Panel \t Disabled\n"
            "Battery \t Disabled\n");
}

// A world in `tz` with its clock at `unix_s`.
json zone_world(const std::string &tz, long long unix_s) {
  json world = traced_world();
  world["clock"] = {{"unix_us", unix_s * 1000000}, {"tz", tz}};
  return world;
}

// The next sleep (20:00) and the wake it takes (06:00) in real zones,
// through the real evaluator: zones at UTC+0 with no daylight saving (where
// systemd prints no "(in UTC)" line), both sides of UTC, offsets of a half
// and three quarters of an hour, a half-hour change, +14, a POSIX string.
// The expected times are worked out from the zones' rules by hand, and
// agree with Python's zoneinfo.
TEST(NextWake, every_zone_gives_the_wall_clock_times_the_expressions_name) {
  NEEDS_SYSTEMD_ANALYZE();
  struct Case {
    const char *tz;
    long long now;
    const char *sleep;
    const char *wake;
  };
  const long long jan15 = 1768478400;  // 2026-01-15 12:00:00 UTC
  const long long jul15 = 1784116800;  // 2026-07-15 12:00:00 UTC
  const std::vector<Case> cases = {
      {"UTC", jan15, "2026-01-15 20:00:00 UTC, 2026-01-15 20:00:00 UTC", "2026-01-16 06:00:00 UTC, 2026-01-16 06:00:00 UTC"},
      {"GMT0", jan15, "2026-01-15 20:00:00 GMT, 2026-01-15 20:00:00 UTC", "2026-01-16 06:00:00 GMT, 2026-01-16 06:00:00 UTC"},
      {"Atlantic/Reykjavik", jan15, "2026-01-15 20:00:00 GMT, 2026-01-15 20:00:00 UTC",
       "2026-01-16 06:00:00 GMT, 2026-01-16 06:00:00 UTC"},
      {"Africa/Abidjan", jan15, "2026-01-15 20:00:00 GMT, 2026-01-15 20:00:00 UTC",
       "2026-01-16 06:00:00 GMT, 2026-01-16 06:00:00 UTC"},
      {"Europe/London", jan15, "2026-01-15 20:00:00 GMT, 2026-01-15 20:00:00 UTC",
       "2026-01-16 06:00:00 GMT, 2026-01-16 06:00:00 UTC"},
      {"Europe/London", jul15, "2026-07-15 20:00:00 BST, 2026-07-15 19:00:00 UTC",
       "2026-07-16 06:00:00 BST, 2026-07-16 05:00:00 UTC"},
      // Saturday before each change: the sleep in the old offset, the wake in
      // the new one.
      {"Europe/Berlin", 1774699200, "2026-03-28 20:00:00 CET, 2026-03-28 19:00:00 UTC",
       "2026-03-29 06:00:00 CEST, 2026-03-29 04:00:00 UTC"},
      {"Europe/Berlin", 1792843200, "2026-10-24 20:00:00 CEST, 2026-10-24 18:00:00 UTC",
       "2026-10-25 06:00:00 CET, 2026-10-25 05:00:00 UTC"},
      // West of Greenwich the evening's sleep is the next day in UTC.
      {"America/New_York", jan15, "2026-01-15 20:00:00 EST, 2026-01-16 01:00:00 UTC",
       "2026-01-16 06:00:00 EST, 2026-01-16 11:00:00 UTC"},
      {"America/St_Johns", jan15, "2026-01-15 20:00:00 NST, 2026-01-15 23:30:00 UTC",
       "2026-01-16 06:00:00 NST, 2026-01-16 09:30:00 UTC"},
      {"Asia/Kolkata", jan15, "2026-01-15 20:00:00 IST, 2026-01-15 14:30:00 UTC",
       "2026-01-16 06:00:00 IST, 2026-01-16 00:30:00 UTC"},
      {"Asia/Kathmandu", jan15, "2026-01-15 20:00:00 +0545, 2026-01-15 14:15:00 UTC",
       "2026-01-16 06:00:00 +0545, 2026-01-16 00:15:00 UTC"},
      // Lord Howe moves its clocks by half an hour: back on 5 April, forward
      // on 4 October 2026.
      {"Australia/Lord_Howe", 1775282400, "2026-04-04 20:00:00 +11, 2026-04-04 09:00:00 UTC",
       "2026-04-05 06:00:00 +1030, 2026-04-04 19:30:00 UTC"},
      {"Australia/Lord_Howe", 1791007200, "2026-10-03 20:00:00 +1030, 2026-10-03 09:30:00 UTC",
       "2026-10-04 06:00:00 +11, 2026-10-03 19:00:00 UTC"},
      // East of the date line's bend the local day is already the 16th.
      {"Pacific/Chatham", jan15, "2026-01-16 20:00:00 +1345, 2026-01-16 06:15:00 UTC",
       "2026-01-17 06:00:00 +1345, 2026-01-16 16:15:00 UTC"},
      {"Pacific/Chatham", jul15, "2026-07-16 20:00:00 +1245, 2026-07-16 07:15:00 UTC",
       "2026-07-17 06:00:00 +1245, 2026-07-16 17:15:00 UTC"},
      {"Pacific/Kiritimati", jan15, "2026-01-16 20:00:00 +14, 2026-01-16 06:00:00 UTC",
       "2026-01-17 06:00:00 +14, 2026-01-16 16:00:00 UTC"},
      {"EST5EDT,M3.2.0,M11.1.0", jul15, "2026-07-15 20:00:00 EDT, 2026-07-16 00:00:00 UTC",
       "2026-07-16 06:00:00 EDT, 2026-07-16 10:00:00 UTC"},
  };
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\nsleep_at=*-*-* 20:00\n");
  for (const Case &c : cases) {
    const std::string what = std::string(c.tz) + " at @" + std::to_string(c.now);
    SimRun r = run_sim(zone_world(c.tz, c.now), {"--nut-config", settings, "--schedule"});
    EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.out, std::string("Schedule \t Enabled\n"
                                 "Sleep Timer \t Active\n"
                                 "Next Sleep \t ") + c.sleep + "\n" +
                         "Next Wake \t " + c.wake + "\n" +
                         "RTC Alarm \t Disabled\n"
                         "Solar Panel \t Disabled\n"
                         "Battery \t Disabled\n")
        << what;
  }
}

// Where the zone is UTC+0 all year the generator writes the timer and the
// sleep arms its wake, as anywhere else.
TEST(ScheduleSleep, in_zones_at_utc_without_daylight_saving_the_timer_is_written_and_the_wake_armed) {
  NEEDS_SYSTEMD_ANALYZE();
  for (const char *tz : {"GMT0", "Atlantic/Reykjavik", "Africa/Abidjan"}) {
    std::string dir = make_temp_dir();
    std::string settings = schedule_settings("wake_at=*-*-* 06:00\nsleep_at=*-*-* 20:00\n", dir);
    SimRun units = run_sim(zone_world(tz, 1768478400), {"--nut-config", settings, "--schedule-units", dir});
    EXPECT_EQ(units.exit_code, 0) << tz << ": " << units.err;
    EXPECT_EQ(access((dir + "/tarnlet-schedule-sleep.timer").c_str(), F_OK), 0) << tz;
    SimRun sleep = run_sim(zone_world(tz, 1768478400), {"--nut-config", settings, "--schedule-sleep"});
    EXPECT_EQ(sleep.exit_code, 0) << tz << ": " << sleep.err;
    EXPECT_EQ(sleep.out, "Sleeping until 2026-01-16 06:00:00 GMT, 2026-01-16 06:00:00 UTC "
                         "(RTC alarm mm:dd:hh:mm:ss 01:16:06:00:00)\n")
        << tz;
    EXPECT_TRUE(ran(sleep, POWEROFF)) << tz;
  }
}

TEST(NextWake, earliest_of_several_expressions_wins_and_the_text_shows_both_clocks) {
  NEEDS_SYSTEMD_ANALYZE();
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\nwake_at=*-*-* 05:15\nsleep_at=*-*-* 20:00\n");
  SimRun r = run_sim(berlin_world(1767225600), {"--nut-config", settings, "--schedule"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Schedule \t Enabled\n"
            "Sleep Timer \t Active\n"
            "Next Sleep \t 2026-01-01 20:00:00 CET, 2026-01-01 19:00:00 UTC\n"
            "Next Wake \t 2026-01-02 05:15:00 CET, 2026-01-02 04:15:00 UTC\n"
            "RTC Alarm \t Disabled\n"
            "Solar Panel \t Disabled\n"
            "Battery \t Disabled\n");
  EXPECT_TRUE(ran(r, "systemctl is-enabled --quiet tarnlet-schedule.target"));
  EXPECT_TRUE(ran(r, "systemctl is-active --quiet tarnlet-schedule-sleep.timer"));
}

TEST(ScheduleSettings, each_fault_is_one_file_line_and_nothing_reaches_the_board) {
  NEEDS_SYSTEMD_ANALYZE();
  struct Case {
    std::string schedule;
    std::string message;  // after "tarnlet: FILE:"
  };
  const std::vector<Case> cases = {
      {"wake_at=*-*-* 25:00\n", "6: wake_at: not a calendar expression systemd takes"},
      {"wake_at=*-*-* 06:00\nstay_up=2min\n",
       "7: stay_up: 2min is shorter than the minimum time up, min_up=5min"},
      {"wake_at=*-*-* 06:00\nmin_up=30s\n",
       "7: min_up: 30s is shorter than the least allowed, 60 s: time to log in and stop the schedule"},
      {"wake_at=*-*-* 06:00\nstay_up=ten minutes\n",
       "7: stay_up: not a time span systemd takes (such as 10min)"},
      {"wake_at=*-*-* 06:00\nstay_up=infinity\n",
       "7: stay_up: infinity is not a finite time span (such as 10min)"},
      {"wake_at=*-*-* 06:00\nmin_up=infinity\n", "7: min_up: infinity is not a finite time span (such as 5min)"},
      {"wake_at=*-02-29 06:00\n",
       "6: wake_at: the next wake, 2028-02-29 05:00:00 UTC, lies beyond the RTC alarm's reach of 364 days"},
      {"sleep_at=*-*-* 20:00\n", "6: sleep_at: a schedule that sleeps needs a wake_at to wake again"},
      {"wake_at=*-*-* 06:00\nmin_up=5min\nmin_up=6min\n", "8: min_up: given twice"},
      // It would be a specifier in the timer unit.
      {"wake_at=*-*-* 06:00\nsleep_at=*-*-* 20:00%n\n",
       "7: sleep_at: holds a control character, a backslash or a %"},
  };
  for (const Case &c : cases) {
    std::string settings = schedule_settings(c.schedule);
    for (const char *command : {"--schedule-sleep", "--schedule"}) {
      SimRun r = run_sim(berlin_world(1767225600), {"--nut-config", settings, command});
      EXPECT_EQ(r.exit_code, 1) << c.schedule << command;
      EXPECT_EQ(r.out, "") << c.schedule << command;
      EXPECT_EQ(r.err, "tarnlet: " + settings + ":" + c.message + "\n") << c.schedule << command;
      EXPECT_TRUE(transfers(r).empty()) << c.schedule << command;
      EXPECT_FALSE(ran(r, POWEROFF)) << c.schedule << command;
    }
  }
}

// What passes the check but would not do what its writer meant is said on
// standard error by --schedule and by the generator, which still go on.
TEST(ScheduleSettings, a_sleep_that_never_comes_or_that_is_a_wake_time_is_warned_about) {
  NEEDS_SYSTEMD_ANALYZE();
  struct Case {
    std::string schedule;
    std::string warning;  // after "tarnlet: FILE:"
    std::string next_sleep;
  };
  const std::vector<Case> cases = {
      {"wake_at=*-*-* 06:00\nsleep_at=2020-01-01\n",
       "7: sleep_at: never elapses again: it puts the Pi to sleep no more", "None"},
      // The same time written another way is the same time to systemd.
      {"wake_at=*-*-* 06:00\nsleep_at=06:00\n",
       "7: sleep_at: the same time as the wake_at on line 6 (*-*-* 06:00:00): the sleep it starts then wakes "
       "only at that time's next elapse",
       "2026-01-01 06:00:00 CET, 2026-01-01 05:00:00 UTC"},
  };
  for (const Case &c : cases) {
    std::string dir = make_temp_dir();
    std::string settings = schedule_settings(c.schedule, dir);
    SimRun r = run_sim(berlin_world(1767225600), {"--nut-config", settings, "--schedule"});
    EXPECT_EQ(r.exit_code, 0) << c.schedule << r.err;
    EXPECT_EQ(r.err, "tarnlet: " + settings + ":" + c.warning + "\n") << c.schedule;
    EXPECT_NE(r.out.find("Next Sleep \t " + c.next_sleep + "\n"), std::string::npos) << c.schedule << r.out;
    SimRun units = run_sim(berlin_world(1767225600), {"--nut-config", settings, "--schedule-units", dir});
    EXPECT_EQ(units.exit_code, 0) << c.schedule << units.err;
    EXPECT_EQ(units.err, "tarnlet: " + settings + ":" + c.warning + "\n") << c.schedule;
    EXPECT_EQ(access((dir + "/tarnlet-schedule-sleep.timer").c_str(), F_OK), 0) << c.schedule;
  }
}

// The check asks systemd once for each expression and moment, and the
// warnings are drawn from those answers; the decision then asks from the
// boot, from now and from the sleep.
TEST(Schedule, asks_the_evaluator_once_for_each_expression_and_moment) {
  NEEDS_SYSTEMD_ANALYZE();
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\nsleep_at=*-*-* 20:00\n");
  SimRun r = run_sim(berlin_world(1767225600), {"--nut-config", settings, "--schedule"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string calendar = "systemd-analyze calendar --iterations=2 --base-time=@";
  EXPECT_EQ(programs_run(r), std::vector<std::string>({
                                 "systemd-analyze timespan -- 5min",
                                 calendar + "1767225599 -- *-*-* 20:00",
                                 calendar + "1767225719 -- *-*-* 06:00",
                                 "systemctl is-enabled --quiet tarnlet-schedule.target",
                                 "systemctl is-active --quiet tarnlet-schedule-sleep.timer",
                                 calendar + "1767222000 -- *-*-* 20:00",
                                 calendar + "1767225600 -- *-*-* 20:00",
                                 calendar + "1767294119 -- *-*-* 06:00",
                             }));
}

// A program the tool runs, replaced on the simulated Pi by a script of this
// machine (or by nothing, where `script` is empty).
std::string stand_in(const std::string &dir, const std::string &name, const std::string &script) {
  std::string path = dir + "/" + name;
  if (script.empty()) return path + "-missing";
  write_file(path, "#!/bin/sh\n" + script);
  chmod(path.c_str(), 0755);
  return path;
}

// An evaluator that is missing, or hangs (killed after its 3 s), leaves the
// schedule unread: the message names it and how it failed, every command
// fails, and the Pi stays up. Nothing reaches the board.
TEST(ScheduleSettings, a_missing_or_hung_evaluator_is_named_with_how_it_failed_and_the_pi_stays_up) {
  NEEDS_SYSTEMD_ANALYZE();
  struct Case {
    std::string script;
    std::vector<std::string> commands;
    std::string how;
  };
#ifdef TARNLET_TEST_EMULATOR
  // qemu-user's posix_spawn reports a failed exec as the child's exit 127.
  const std::string missing = "exited with status 127 and no answer";
#else
  const std::string missing = "could not be run: No such file or directory (ENOENT)";
#endif
  const std::vector<Case> cases = {
      {"", {"--schedule", "--schedule-sleep", "--schedule-units"}, missing},
      {"exec sleep 60\n", {"--schedule-sleep"}, "gave no answer within 3 s and was killed"},
      {"echo nonsense\n", {"--schedule"}, "gave an answer that cannot be read"},
      {"exit 9\n", {"--schedule"}, "exited with status 9 and no answer"},
  };
  for (const Case &c : cases) {
    std::string dir = make_temp_dir();
    // A file without min_up: the default's check is the first to fail.
    std::string settings = schedule_settings("wake_at=*-*-* 06:00\nsleep_at=*-*-* 20:00\n", dir);
    json world = berlin_world(1767225600);
    world["programs"] = {{"/usr/bin/systemd-analyze", stand_in(dir, "systemd-analyze", c.script)}};
    for (const std::string &command : c.commands) {
      std::vector<std::string> args = {"--nut-config", settings, command};
      if (command == "--schedule-units") args.push_back(dir);
      SimRun r = run_sim(world, args);
      EXPECT_EQ(r.exit_code, 1) << c.script << command;
      EXPECT_EQ(r.out, "") << c.script << command;
      EXPECT_EQ(r.err, "tarnlet: /usr/bin/systemd-analyze: " + c.how + "; the schedule of " + settings +
                           " cannot be checked without it: the Pi stays up\n")
          << c.script << command;
      EXPECT_TRUE(transfers(r).empty()) << c.script << command;
      EXPECT_FALSE(ran(r, POWEROFF)) << c.script << command;
      EXPECT_NE(access((dir + "/tarnlet-schedule-sleep.timer").c_str(), F_OK), 0) << c.script << command;
    }
  }
}

// systemctl asks logind for the inhibitors over D-Bus. Where logind runs the
// poweroff checks them; where it does not (no D-Bus), no inhibitor can be
// held: the poweroff goes without the check, and standard error says so.
TEST(ScheduleSleep, powers_off_with_the_inhibitor_check_only_where_logind_runs) {
  NEEDS_SYSTEMD_ANALYZE();
  for (bool logind : {true, false}) {
    std::string dir = make_temp_dir();
    std::string settings = schedule_settings("wake_at=*-*-* 06:00\n", dir);
    json world = berlin_world(1767225600);
    world["logind"] = logind;
    world["programs"] = {{"/usr/bin/systemd-analyze", "/usr/bin/systemd-analyze"},
                         {"/usr/bin/systemctl", stand_in(dir, "systemctl", "echo \"$*\" >>\"$0.log\"\n")}};
    SimRun r = run_sim(world, {"--nut-config", settings, "--schedule-sleep"});
    EXPECT_EQ(r.exit_code, 0) << logind << r.err;
    EXPECT_EQ(read_file(dir + "/systemctl.log"), logind ? "poweroff --check-inhibitors=yes\n" : "poweroff\n");
    EXPECT_EQ(r.err, logind ? ""
                            : "tarnlet: --schedule-sleep: systemd-logind does not run (no /run/systemd/seats): no "
                              "shutdown inhibitor can be held, so the poweroff does not check for one\n");
    EXPECT_EQ(r.out, "Sleeping until 2026-01-01 06:00:00 CET, 2026-01-01 05:00:00 UTC "
                     "(RTC alarm mm:dd:hh:mm:ss 01:01:06:00:00)\n");
  }
}

TEST(ScheduleSleep, arms_the_alarm_in_the_rtcs_frame_and_the_sources_then_powers_off) {
  NEEDS_SYSTEMD_ANALYZE();
  // Saturday 28 March 2026, 13:00 CET; the clocks go forward that night. The
  // RTC, set now, keeps CET: 06:00 CEST on Sunday is 05:00 on the RTC.
  std::string dir = make_temp_dir();
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\n", dir);
  std::string world_path = dir + "/world.json";
  write_file(world_path, berlin_world(1774699200).dump());
  SimRun r = run_sim_file(world_path, {"--nut-config", settings, "--schedule-sleep"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Sleeping until 2026-03-29 06:00:00 CEST, 2026-03-29 04:00:00 UTC "
            "(RTC alarm mm:dd:hh:mm:ss 03:29:05:00:00)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(reg(r.world, CONTROL), ALM0EN);
  EXPECT_EQ(reg(r.world, ALM0SEC), 0x00);
  EXPECT_EQ(reg(r.world, ALM0SEC + 1), 0x00);
  EXPECT_EQ(reg(r.world, ALM0SEC + 2), 0x05);
  EXPECT_EQ(reg(r.world, ALM0SEC + 3), 0x71);  // Sunday, every field to match
  EXPECT_EQ(reg(r.world, ALM0SEC + 4), 0x29);
  EXPECT_EQ(reg(r.world, ALM0SEC + 5), 0x03);
  EXPECT_EQ(board_reg(r.world, REG_WAKE_SOURCES), WAKE_RTC | WAKE_BATTERY);
  EXPECT_EQ(board_reg(r.world, REG_BATTERY_WAKE_V) | board_reg(r.world, REG_BATTERY_WAKE_V + 1) << 8, 793);
  // No power cut yet: the hook asks for it late in the halt.
  EXPECT_FALSE(r.world["boards"][0].contains("pending"));
  EXPECT_EQ(access((world_path + ".schedule-sleep").c_str(), F_OK), 0);
  // The poweroff comes last, after the wake-up was read back.
  std::vector<json> all = trace_entries(r);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back()["op"], "run");
  EXPECT_TRUE(ran(r, POWEROFF));
  EXPECT_EQ(all[all.size() - 2]["op"], "unlock");

  // The hook's program: the alarm is still armed, so the board cuts the power.
  SimRun cut = run_sim_file(world_path, {"--nut-config", settings, "--schedule-kill-power"});
  EXPECT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_EQ(cut.out, "Powering down in 5 seconds\n");
  EXPECT_EQ(cut.world["boards"][0]["pending"], json({{"action", "sleep"}, {"delay_s", 5}}));
}

TEST(Schedule, shows_the_armed_alarm_and_its_document_validates_against_the_schema) {
  NEEDS_SYSTEMD_ANALYZE();
  std::string dir = make_temp_dir();
  std::string settings = schedule_settings("wake_at=*:0/30\nstay_up=5min\n", dir);
  std::string world_path = dir + "/world.json";
  write_file(world_path, berlin_world(1767225600).dump());
  ASSERT_EQ(run_sim_file(world_path, {"--nut-config", settings, "--schedule-sleep"}).exit_code, 0);
  SimRun text = run_sim_file(world_path, {"--nut-config", settings, "--schedule"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  // Up an hour: stay_up has run out, so the sleep is due now (the clock two
  // seconds on: the sleep's RTC setting, then its wait to see the RTC's
  // seconds turn over), and its wake is the next half hour.
  EXPECT_EQ(text.out,
            "Schedule \t Enabled\n"
            "Sleep Timer \t Active\n"
            "Next Sleep \t 2026-01-01 01:00:02 CET, 2026-01-01 00:00:02 UTC\n"
            "Next Wake \t 2026-01-01 01:30:00 CET, 2026-01-01 00:30:00 UTC\n"
            "RTC Alarm \t Enabled, mm:dd:hh:mm:ss 01:01:01:30:00\n"
            "Solar Panel \t Disabled\n"
            "Battery \t 12.80\n");
  SimRun doc = run_sim_file(world_path, {"--nut-config", settings, "--schedule", "--json"});
  EXPECT_EQ(doc.out,
            "{\"schedule_enabled\": true, \"sleep_timer_active\": true, \"next_sleep_utc\": "
            "\"2026-01-01T00:00:02Z\", \"next_wake_utc\": \"2026-01-01T00:30:00Z\", \"next_wake_source\": "
            "\"calendar\", \"rule\": \"calendar\", \"readings\": {\"battery_v\": 12.91, \"solar_a\": 0.61}, "
            "\"recover_v\": null, \"surplus_until_utc\": null, \"wake_up_sources\": "
            "{\"push_button\": true, \"solar_wake_v\": null, \"battery_wake_v\": 12.80, \"rtc_alarm\": "
            "{\"month\": 1, \"day\": 1, \"hour\": 1, \"minute\": 30, \"second\": 0}}}\n");
  if (system("python3 -c 'import jsonschema' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-jsonschema";
  write_file(dir + "/doc.json", doc.out);
  EXPECT_EQ(system(("python3 '" + SOURCE + "/tests/validate_json.py' '" + SOURCE +
                    "/schema/tarnlet.schema.json' 'schedule=" + dir + "/doc.json'")
                       .c_str()),
            0);
}

// The shutdown hook as systemd-shutdown runs it (no environment, the action
// as its argument), on the simulated Pi behind the installed tool's name.
struct Hook {
  std::string dir = make_temp_dir();
  std::string world = dir + "/world.json";
  std::string flag = world + ".schedule-sleep";
  std::string kernel_log = dir + "/kmsg";
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\n", dir);
  std::string script = dir + "/tarnlet-killpower";

  Hook() {
    write_file(dir + "/tarnlet", "#!/bin/sh\nexec " + sim_shell_command() + " '" + world +
                                     "' --nut-config '" + settings + "' \"$@\"\n");
    chmod((dir + "/tarnlet").c_str(), 0755);
    write_file(kernel_log, "");
    std::string text = read_file(SOURCE + "/systemd/tarnlet-killpower.in");
    const std::pair<const char *, std::string> names[] = {
        {"@CMAKE_INSTALL_FULL_SBINDIR@", dir},
        {"@TARNLET_KILLPOWER_FLAG@", dir + "/killpower"},  // NUT's: never there
        {"@TARNLET_CONFIG_FILE@", settings},
        {"@TARNLET_UPSMON@", dir + "/no-upsmon"},
        {"@TARNLET_KERNEL_LOG@", kernel_log},
        {"@TARNLET_SCHEDULE_FLAG@", flag},
    };
    for (const auto &[from, to] : names) text = std::regex_replace(text, std::regex(from), to);
    EXPECT_EQ(text.find('@'), std::string::npos) << "a name the test does not know";
    write_file(script, text);
    chmod(script.c_str(), 0755);
  }
  int run(const std::string &action) const {
    return system(("env -i '" + script + "' " + action + " >/dev/null 2>&1").c_str());
  }
};

TEST(ScheduleCycle, the_hook_cuts_the_power_at_poweroff_after_a_scheduled_sleep_only) {
  Hook hook;
  // No schedule's sleep: the tool does not even run.
  for (std::string action : {"poweroff", "halt", "reboot"}) {
    EXPECT_EQ(hook.run(action), 0) << action;
    EXPECT_NE(access(hook.world.c_str(), F_OK), 0) << action << ": the tool ran";
  }
  EXPECT_EQ(read_file(hook.kernel_log), "");

  write_file(hook.world, berlin_world(1774699200).dump());
  SimRun sleep = run_sim_file(hook.world, {"--nut-config", hook.settings, "--schedule-sleep"});
  ASSERT_EQ(sleep.exit_code, 0) << sleep.err;
  ASSERT_EQ(access(hook.flag.c_str(), F_OK), 0);
  const std::string logged = "<13>tarnlet-killpower: the schedule's sleep flag " + hook.flag + " is set";

  // A reboot, even now, is no power cut.
  for (std::string action : {"reboot", "kexec"}) {
    EXPECT_EQ(hook.run(action), 0) << action;
    EXPECT_EQ(read_file(hook.kernel_log),
              logged + ", but the system is going to " + action + ": the board's power stays on\n")
        << action;
    write_file(hook.kernel_log, "");
    json world = json::parse(read_file(hook.world));
    EXPECT_FALSE(world["boards"][0].contains("pending")) << action;
  }

  EXPECT_EQ(hook.run("poweroff"), 0);
  EXPECT_EQ(read_file(hook.kernel_log), logged + ": the power cut\n"
                                        "<13>tarnlet-killpower: Powering down in 5 seconds\n"
                                        "<13>tarnlet-killpower: tarnlet --schedule-kill-power: exit status 0\n");
  json world = json::parse(read_file(hook.world));
  EXPECT_EQ(world["boards"][0]["pending"], json({{"action", "sleep"}, {"delay_s", 5}}));
  // The alarm the sleep armed is still there, in the RTC's frame (05:00 CET
  // for 06:00 CEST), with ALM0EN, and the board takes the RTC as a source.
  EXPECT_EQ(reg(world, CONTROL), ALM0EN);
  EXPECT_EQ(reg(world, ALM0SEC + 2), 0x05);
  EXPECT_EQ(board_reg(world, REG_WAKE_SOURCES) & WAKE_RTC, WAKE_RTC);
}

TEST(ScheduleSleep, a_wake_that_cannot_be_armed_means_no_poweroff) {
  NEEDS_SYSTEMD_ANALYZE();
  std::string dir = make_temp_dir();
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\n", dir);
  json world = berlin_world(1767225600);
  world["rtc"] = {{"present", false}};
  std::string world_path = dir + "/world.json";
  write_file(world_path, world.dump());
  SimRun r = run_sim_file(world_path, {"--nut-config", settings, "--schedule-sleep"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tarnlet: --schedule-sleep: the wake at 2026-01-01 06:00:00 CET, 2026-01-01 "
                       "05:00:00 UTC could not be armed: the Pi stays up\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(ran(r, POWEROFF));
  EXPECT_NE(access((world_path + ".schedule-sleep").c_str(), F_OK), 0);
}

// A --schedule-sleep at 01:00:00 in Berlin with a daily wake at 06:00, on a
// world changed by `change`.
SimRun schedule_sleep(const std::function<void(json &)> &change, long long unix_s = 1767225600) {
  std::string dir = make_temp_dir();
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\n", dir);
  json world = berlin_world(unix_s);
  change(world);
  std::string world_path = dir + "/world.json";
  write_file(world_path, world.dump());
  SimRun r = run_sim_file(world_path, {"--nut-config", settings, "--schedule-sleep"});
  // Whatever failed, the Pi stays up without the flag.
  if (r.exit_code != 0) {
    EXPECT_FALSE(ran(r, POWEROFF));
    EXPECT_NE(access((world_path + ".schedule-sleep").c_str(), F_OK), 0);
  }
  return r;
}

const std::string NOT_ARMED_AT_SIX =
    "tarnlet: --schedule-sleep: the wake at 2026-01-01 06:00:00 CET, 2026-01-01 05:00:00 UTC could not "
    "be armed: the Pi stays up\n";

TEST(ScheduleSleep, a_failed_start_of_the_rtc_is_tried_again_and_five_failures_keep_the_pi_up) {
  NEEDS_SYSTEMD_ANALYZE();
  for (std::string effect : {"nack", "clkt"})
    for (int times : {1, 0}) {
      const std::string what = effect + " " + std::to_string(times);
      // The RTC, set at 01:00:01 (the next second after its stop), starts
      // again with RTCSEC 0x81.
      SimRun r = schedule_sleep([&](json &w) {
        w["faults"] = json::array({{{"addr", RTC_ADDRESS}, {"dir", "write"}, {"prefix", {0x00, 0x81}},
                                    {"times", times}, {"effect", effect}}});
      });
      int starts = 0;
      for (const auto &w : writes_to(r, RTC_ADDRESS)) starts += w == std::vector<int>{0x00, 0x81};
      if (times == 1) {
        EXPECT_EQ(r.exit_code, 0) << what << r.err;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(starts, 2) << what;
        EXPECT_TRUE(ran(r, POWEROFF)) << what;
        EXPECT_EQ(reg(r.world, CONTROL), ALM0EN) << what;
        continue;
      }
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, "tarnlet: the RTC's oscillator could not be started again (5 writes of ST failed): the "
                       "RTC is stopped, keeps no time and its alarm wakes nothing (run -rtc_set_time_from_pi "
                       "again)\n" +
                           NOT_ARMED_AT_SIX)
          << what;
      EXPECT_EQ(starts, 5) << what;
      // Nothing went to the board after the trim read.
      EXPECT_EQ(writes_to(r, 0), (std::vector<std::vector<int>>{{0x40, 0x00}, {0x40, 0x09}})) << what;
    }
}

TEST(ScheduleSleep, an_rtc_whose_seconds_stand_still_keeps_the_pi_up) {
  NEEDS_SYSTEMD_ANALYZE();
  SimRun r = schedule_sleep([](json &w) { w["rtc"] = {{"ticks", false}}; });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarnlet: the RTC's seconds stood at 01 for 1200 ms (RTCSEC 81): it does not count, and its "
                   "alarm would never come\n" +
                       NOT_ARMED_AT_SIX);
  // The alarm was armed and read back; then RTCSEC was read, about every
  // 10 ms, for 1.2 s, and showed 0x81, as set at 01:00:01, each time.
  std::vector<int> polls;
  int pointer = -1;
  for (const json &e : transfers(r)) {
    if (e["addr"] != RTC_ADDRESS) continue;
    if (e["op"] == "write") pointer = e["bytes"].size() == 1 ? e["bytes"][0].get<int>() : -1;
    else if (pointer == RTCSEC && e["bytes"].size() == 1) polls.push_back(e["bytes"][0]);
  }
  ASSERT_GT(polls.size(), 100u);
  EXPECT_LT(polls.size(), 125u);
  EXPECT_EQ(std::count(polls.begin(), polls.end(), 0x81), long(polls.size()));
  EXPECT_EQ(reg(r.world, CONTROL), ALM0EN);
}

// The RTC's reads whose pointer write began with RTCSEC, as a fault on
// RTCSEC's reads counts them: their sizes, in order.
std::vector<size_t> rtcsec_reads(const SimRun &r) {
  std::vector<size_t> sizes;
  int pointer = -1;
  for (const json &e : transfers(r)) {
    if (e["addr"] != RTC_ADDRESS) continue;
    if (e["op"] == "write") pointer = e["bytes"].empty() ? -1 : e["bytes"][0].get<int>();
    else if (e["op"] == "read" && pointer == RTCSEC) sizes.push_back(e["bytes"].size());
  }
  return sizes;
}

TEST(ScheduleSleep, an_rtc_that_stops_answering_while_its_seconds_are_watched_keeps_the_pi_up) {
  NEEDS_SYSTEMD_ANALYZE();
  // Where the watch begins: the first single RTCSEC read, after the time
  // and the alarm have been read in blocks.
  const std::vector<size_t> clean = rtcsec_reads(schedule_sleep([](json &w) { w["rtc"] = {{"ticks", false}}; }));
  const long first_watch = std::find(clean.begin(), clean.end(), 1u) - clean.begin() + 1;
  ASSERT_LT(size_t(first_watch), clean.size());
  // The watch's first read, then a later one.
  for (long nth : {first_watch, first_watch + 5}) {
    SimRun r = schedule_sleep([&](json &w) {
      w["rtc"] = {{"ticks", false}};
      w["faults"] = json::array({{{"addr", RTC_ADDRESS}, {"dir", "read"}, {"prefix", {RTCSEC}},
                                  {"nth", nth}, {"effect", "nack"}}});
    });
    EXPECT_EQ(r.exit_code, 1) << nth;
    EXPECT_EQ(r.out, "") << nth;
    EXPECT_EQ(r.err, "tarnlet: the RTC did not answer while its seconds were watched: its alarm may not come\n" +
                         NOT_ARMED_AT_SIX)
        << nth;
    // The watch ended at the failed read.
    EXPECT_EQ(rtcsec_reads(r).size(), size_t(nth)) << nth;
    EXPECT_FALSE(ran(r, POWEROFF)) << nth;
  }
}

TEST(ScheduleSleep, no_wake_is_armed_from_2100_on) {
  NEEDS_SYSTEMD_ANALYZE();
  // 2100-01-01 00:00:00 in Berlin.
  SimRun r = schedule_sleep([](json &) {}, 4102441200);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarnlet: the system clock's local time 2100-01-01 00:00:00 CET lies outside the years 2000 "
                   "to 2099 that the RTC holds (RTCYEAR 00 to 99): the RTC is not set\n"
                   "tarnlet: --schedule-sleep: the wake at 2100-01-01 06:00:00 CET, 2100-01-01 05:00:00 UTC "
                   "could not be armed: the Pi stays up\n");
  EXPECT_TRUE(writes_to(r, RTC_ADDRESS).empty());
  EXPECT_EQ(writes_to(r, 0), (std::vector<std::vector<int>>{{0x40, 0x00}, {0x40, 0x09}}));
}

TEST(ScheduleSleep, a_board_in_its_bootloader_or_another_device_gets_no_command_at_all) {
  NEEDS_SYSTEMD_ANALYZE();
  struct Case {
    const char *what;
    std::function<void(json &)> change;
    std::string said;
  };
  const Case cases[] = {
      {"bootloader", [](json &w) { w["boards"] = json::array({board_at(0, "bootloader")}); },
       "tarnlet: board at 0x00: signature 11 ee: the board runs its bootloader, not its application (run "
       "tarnlet -fw_update with the board's firmware file to restore it)\n"},
      {"another device",
       [](json &w) {
         json board = board_at(0);
         std::vector<int> regs(72, 0);
         regs[0] = 0x12;
         regs[1] = 0x34;
         board["registers"] = regs;
         w["boards"] = json::array({board});
       },
       "tarnlet: board at 0x00: signature 12 34, not the application's 3d c2: the device there is not the "
       "power board (run tarnlet -i2c_find to look for the board)\n"},
  };
  for (const Case &c : cases) {
    SimRun r = schedule_sleep(c.change);
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.said + NOT_ARMED_AT_SIX) << c.what;
    // The signature read alone crossed the bus.
    std::vector<std::string> wire;
    for (const std::string &line : trace_lines(r))
      if (line.rfind("write ", 0) == 0 || line.rfind("read ", 0) == 0) wire.push_back(line);
    EXPECT_EQ(wire, (std::vector<std::string>{"write 0x00 40 00 ok", "read 0x00 n=2 ok"})) << c.what;
  }
}

TEST(ScheduleSleep, a_read_back_that_differs_says_which_and_what_it_read) {
  ScheduleArmed armed = {};
  armed.alarm = {0, 0, 5, 1, 29, 3, 26};
  armed.read_back = true;
  armed.rtc.alarm_month = 3;
  armed.rtc.alarm_day = 29;
  armed.rtc.alarm_hour = 5;
  armed.rtc.alarm_minute = 0;
  armed.rtc.alarm_second = 0;
  armed.rtc.alarm0_enabled = 0;
  char text[320];
  schedule_armed_difference(armed, text, sizeof text);
  EXPECT_STREQ(text, " (the RTC's alarm 0 reads back mm:dd:hh:mm:ss 03:29:05:00:00, disabled, where "
                     "03:29:05:00:00, enabled, was written)");
  armed.alarm_ok = true;
  armed.signature[0] = 0x3D;
  armed.signature[1] = 0xC2;
  armed.sources_sent = WAKE_RTC | WAKE_BATTERY;
  armed.sources_read = WAKE_RTC;
  armed.solar_sent = -1;
  armed.battery_sent = 793;
  armed.solar_read = 0;
  armed.battery_read = 0;
  schedule_armed_difference(armed, text, sizeof text);
  EXPECT_STREQ(text, " (the board reads back signature 3d c2, wake-up sources 0x01, thresholds solar 0 and "
                     "battery 0, where wake-up sources 0x05, battery 793 were sent)");
  // A step that failed, or an RTC that does not count, has said so itself.
  armed.sources_ok = true;
  schedule_armed_difference(armed, text, sizeof text);
  EXPECT_STREQ(text, "");
  armed = {};
  schedule_armed_difference(armed, text, sizeof text);
  EXPECT_STREQ(text, "");
}

TEST(ScheduleSleep, an_inhibitor_keeps_the_pi_up_and_takes_the_flag_away) {
  NEEDS_SYSTEMD_ANALYZE();
  std::string dir = make_temp_dir();
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\n", dir);
  json world = berlin_world(1767225600);
  world["shell_exit"] = 1;  // systemctl poweroff refused
  std::string world_path = dir + "/world.json";
  write_file(world_path, world.dump());
  SimRun r = run_sim_file(world_path, {"--nut-config", settings, "--schedule-sleep"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(ran(r, POWEROFF));
  EXPECT_NE(r.err.find("systemctl poweroff did not start (exit 1; a shutdown inhibitor, "
                       "systemd-inhibit --list shows it): the Pi stays up\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(access((world_path + ".schedule-sleep").c_str(), F_OK), 0);
}

TEST(ScheduleSleep, by_the_timer_waits_for_min_up_and_for_each_login_session) {
  NEEDS_SYSTEMD_ANALYZE();
  std::string settings = schedule_settings("wake_at=*-*-* 06:00\nsleep_at=*:0/10\n");
  {
    json world = berlin_world(1767225600);
    world["uptime_us"] = 120000000;  // up 2 minutes, min_up 5
    SimRun r = run_sim(world, {"--nut-config", settings, "--schedule-sleep", "--schedule-timer"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "tarnlet: --schedule-sleep: up 120 s, less than min_up (300 s): the sleep waits\n");
    EXPECT_TRUE(transfers(r).empty());
    EXPECT_FALSE(ran(r, POWEROFF));
  }
  {
    json world = berlin_world(1767225600);
    world["sessions"] = {{{"user", "pi"}, {"line", "pts/0"}}, {{"user", "root"}, {"line", "tty1"}}};
    SimRun r = run_sim(world, {"--nut-config", settings, "--schedule-sleep", "--schedule-timer"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "tarnlet: --schedule-sleep: pi is logged in on pts/0 and others: the sleep waits\n");
    std::vector<json> told = trace_entries(r, "tell");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0]["line"], "pts/0");
    EXPECT_EQ(told[1]["line"], "tty1");
    EXPECT_EQ(told[0]["text"],
              "\r\ntarnlet: the scheduled sleep waits until you log out (stop the schedule: "
              "systemctl stop tarnlet-schedule-sleep.timer)\r\n");
    EXPECT_TRUE(transfers(r).empty());
    EXPECT_FALSE(ran(r, POWEROFF));
    // Asked for by hand (a job that is done), it sleeps at once.
    SimRun now = run_sim(world, {"--nut-config", settings, "--schedule-sleep"});
    EXPECT_EQ(now.exit_code, 0) << now.err;
    EXPECT_TRUE(ran(now, POWEROFF));
  }
}

// The generator as systemd runs it: no environment, three folders.
TEST(ScheduleGenerator, writes_a_timer_wanted_by_the_target_that_passes_systemd_analyze_verify) {
  NEEDS_SYSTEMD_ANALYZE();
  std::string dir = make_temp_dir();
  std::string settings = schedule_settings(
      "wake_at=*-*-* 06:00\nsleep_at=*-*-* 20:00\nsleep_at=Sat,Sun 12:00\nstay_up=10min\n", dir);
  write_file(dir + "/world.json", berlin_world(1767225600).dump());
  write_file(dir + "/tarnlet", "#!/bin/sh\nexec " + sim_shell_command() + " '" + dir +
                                   "/world.json' --nut-config '" + settings + "' \"$@\"\n");
  chmod((dir + "/tarnlet").c_str(), 0755);
  std::string text = read_file(SOURCE + "/systemd/tarnlet-schedule-generator.in");
  text = std::regex_replace(text, std::regex("@CMAKE_INSTALL_FULL_SBINDIR@"), dir);
  text = std::regex_replace(text, std::regex("@TARNLET_CONFIG_FILE@"), settings);
  text = std::regex_replace(text, std::regex("@TARNLET_OLD_CONFIG_FILE@"), dir + "/nut.conf.old");
  write_file(dir + "/generator", text);
  chmod((dir + "/generator").c_str(), 0755);
  std::string out = dir + "/normal";
  ASSERT_EQ(system(("mkdir '" + out + "' '" + dir + "/early' '" + dir + "/late' && env -i '" + dir +
                    "/generator' '" + out + "' '" + dir + "/early' '" + dir + "/late'")
                       .c_str()),
            0);
  std::string timer = read_file(out + "/tarnlet-schedule-sleep.timer");
  EXPECT_EQ(timer, generated_timer(settings,
                                   "OnCalendar=*-*-* 20:00\n"
                                   "OnCalendar=Sat,Sun 12:00\n"
                                   "OnBootSec=10min\n"));
  char target[256] = {};
  ASSERT_GT(readlink((out + "/tarnlet-schedule.target.wants/tarnlet-schedule-sleep.timer").c_str(), target,
                     sizeof target - 1),
            0);
  EXPECT_STREQ(target, "../tarnlet-schedule-sleep.timer");
  // Nothing in the early and late folders; the early one is systemd's own.
  EXPECT_EQ(system(("test -z \"$(find '" + dir + "/early' '" + dir + "/late' -mindepth 1)\"").c_str()), 0);

  // The service runs the sleep as the timer's, and the inhibitor flag is on
  // the poweroff it runs (ScheduleSleep's tests).
  std::string service = read_file(SOURCE + "/systemd/tarnlet-schedule-sleep.service.in");
  EXPECT_EQ(exec_start_arguments(SOURCE + "/systemd/tarnlet-schedule-sleep.service.in"),
            (std::vector<std::string>{"--schedule-sleep", "--schedule-timer"}));
  if (system("command -v systemd-analyze >/dev/null") != 0) GTEST_SKIP() << "no systemd-analyze";
  std::string binary_dir = std::string(TARNLET_PATH).substr(0, std::string(TARNLET_PATH).rfind('/'));
  service = std::regex_replace(service, std::regex("@CMAKE_INSTALL_FULL_SBINDIR@"), binary_dir);
  write_file(out + "/tarnlet-schedule-sleep.service", service);
  write_file(out + "/tarnlet-schedule.target", read_file(SOURCE + "/systemd/tarnlet-schedule.target"));
  // Documentation=man:tarnlet(8) is checked with man, which finds the page here.
  ASSERT_EQ(system(("mkdir -p '" + dir + "/man/man8' && cp '" TARNLET_BINARY_DIR "/man/tarnlet.8' '" + dir +
                    "/man/man8/'").c_str()),
            0);
  std::string verify = "cd '" + out + "' && MANPATH='" + dir + "/man' SYSTEMD_LOG_LEVEL=warning systemd-analyze verify tarnlet-schedule.target "
                       "tarnlet-schedule-sleep.timer tarnlet-schedule-sleep.service 2>&1";
  FILE *p = popen(verify.c_str(), "r");
  std::string said;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << said;
  EXPECT_EQ(said.find("tarnlet-"), std::string::npos) << said;
}

TEST(ScheduleGenerator, writes_nothing_for_a_file_without_a_sleep_or_with_a_fault) {
  NEEDS_SYSTEMD_ANALYZE();
  for (std::string schedule : {"", "wake_at=*-*-* 06:00\n", "wake_at=nonsense\nsleep_at=*-*-* 20:00\n"}) {
    std::string dir = make_temp_dir();
    std::string settings = schedule_settings(schedule, dir);
    SimRun r = run_sim(berlin_world(1767225600), {"--nut-config", settings, "--schedule-units", dir});
    EXPECT_EQ(r.exit_code, schedule.find("nonsense") != std::string::npos ? 1 : 0) << schedule;
    EXPECT_NE(access((dir + "/tarnlet-schedule-sleep.timer").c_str(), F_OK), 0) << schedule;
  }
}

}  // namespace
