// The simulated Pi's energy model: a day's battery against the model's own
// arithmetic, and the board waking and cutting the Pi as time passes.
#include "board/conversions.h"
#include "board/registers.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

// `tarnlet-sim --pass SECONDS WORLD`: what it printed.
std::string pass(const std::string &world_path, long long seconds) {
  SimRun r = run_sim_raw({"--pass", std::to_string(seconds), world_path}, world_path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

json energy_of(const std::string &world_path) { return json::parse(read_file(world_path))["energy"]; }

// A 10 Ah battery at 20 %, a Pi drawing 100 mA, a 1 A panel under a half
// sky; midnight UTC.
json day_world() {
  json w = json::object();
  w["clock"] = {{"unix_us", 1767225600000000LL}, {"tz", "UTC0"}};
  w["energy"] = {{"capacity_mah", 10000}, {"charge_uah", 2000000},  {"draw_up_ma", 100},
                 {"panel_peak_ma", 1000},  {"sky", {50}},            {"curve", {{0, 1100}, {100, 1300}}}};
  return w;
}

TEST(EnergyModel, a_days_battery_follows_the_models_own_arithmetic) {
  std::string dir = make_temp_dir(), path = dir + "/world.json";
  write_file(path, day_world().dump());
  long long charge = 2000000;
  for (int hour = 0; hour < 24; hour++) {
    EXPECT_EQ(pass(path, 3600), std::to_string(1767225600LL + (hour + 1) * 3600) + "\n");
    // Ten-second steps, the sun taken at each step's middle: the panel's
    // half sine from 06:00 to 18:00 at half its peak, less the Pi's draw.
    for (int step = 0; step < 360; step++) {
      const double h = hour + (step * 10 + 5) / 3600.0;
      const long long sun = h <= 6 || h >= 18 ? 0 : (long long)(1000 * 50 / 100.0 * std::sin(M_PI * (h - 6) / 12));
      charge += (sun - 100) * 1000 * 10 / 3600;
    }
    json e = energy_of(path);
    ASSERT_EQ(e["charge_uah"], charge) << "at " << hour + 1 << ":00";
    // The board reads the curve's voltage at that charge, in its own counts.
    const double cv = std::lround(1100 + 200 * (double(charge) / 10000000.0));
    char shown[16];
    snprintf(shown, sizeof shown, "%.2f\n", raw_to_battery_volts(unsigned(cv / 100.0 / SCALE_BATTERY_V)));
    SimRun v = run_sim_file(path, {"-battery_v"});
    EXPECT_EQ(v.out, shown) << "at " << hour + 1 << ":00";
  }
  // Each night hour takes the draw and nothing else; the day gives the half
  // sine's area (12 h x 500 mA x 2/pi, 3820 mAh) less the draw, to within
  // what whole milliamperes and microampere-hours a step lose (some 10 mAh
  // a day).
  EXPECT_NEAR(double(charge - 2000000), 3819719.0 - 2400000.0, 10000.0);
  EXPECT_EQ(energy_of(path)["up_s"], 86400);
  EXPECT_EQ(energy_of(path)["brownouts"], 0);
}

TEST(EnergyModel, the_board_wakes_the_pi_on_the_rtc_alarm_or_a_rising_battery_and_cuts_it_at_a_brown_out) {
  std::string dir = make_temp_dir(), path = dir + "/world.json";
  json w = day_world();
  w["energy"]["draw_up_ma"] = 2000;
  w["energy"]["charge_uah"] = 500000;  // 5 %: 11.10 V
  w["energy"]["brownout_cv"] = 1105;
  write_file(path, w.dump());
  // Up at 2 A on 500 mAh: below 11.05 V, which reads 11.04 at 2.25 %, after
  // 275 mAh, 495 s: the end of the step that gets there.
  EXPECT_EQ(pass(path, 3600), "1767226100 brown-out\n");
  json e = energy_of(path);
  EXPECT_EQ(e["pi"], "off");
  EXPECT_EQ(e["brownouts"], 1);
  // The Pi off runs nothing.
  SimRun off = run_sim_file(path, {"-battery_v"});
  EXPECT_EQ(off.exit_code, 2);
  EXPECT_EQ(off.out, "");

  // Armed on the battery at 11.50 V: the morning's sun brings it there.
  SimRun arm = run_sim_raw({"--pass", "1", path}, path);
  json world = json::parse(read_file(path));
  world["boards"] = json::array({json::object()});
  world["energy"]["pi"] = "up";
  write_file(path, world.dump());
  SimRun sources = run_sim_file(path, {"-set_wake_up_sources", "0", "11.50", "3600"});
  ASSERT_EQ(sources.exit_code, 0) << sources.out << sources.err;
  world = json::parse(read_file(path));
  world["energy"]["pi"] = "off";
  write_file(path, world.dump());
  // The RTC's alarm an hour on comes first.
  std::string woke = pass(path, 86400);
  // The alarm for 1767229701, seen at the end of the ten-second step.
  EXPECT_EQ(woke, "1767229702 woke rtc\n");
  EXPECT_EQ(energy_of(path)["pi"], "up");
  EXPECT_EQ(json::parse(read_file(path))["uptime_us"], 0);

  // Without the alarm, the battery's rise past 11.50 V wakes it.
  SimRun battery_only = run_sim_file(path, {"-set_wake_up_sources", "0", "11.50", "0"});
  ASSERT_EQ(battery_only.exit_code, 0);
  world = json::parse(read_file(path));
  world["energy"]["pi"] = "off";
  write_file(path, world.dump());
  std::string rose = pass(path, 86400);
  ASSERT_NE(rose.find(" woke battery\n"), std::string::npos) << rose;
  const long long at = std::stoll(rose);
  struct tm tm;
  time_t t = at;
  gmtime_r(&t, &tm);
  EXPECT_GT(tm.tm_hour, 6);
  EXPECT_LT(tm.tm_hour, 18);
  SimRun v = run_sim_file(path, {"-battery_v"});
  EXPECT_EQ(v.out, "11.51\n");
}

TEST(EnergyModel, the_boards_power_cut_after_its_delay_takes_the_pi_off) {
  std::string dir = make_temp_dir(), path = dir + "/world.json";
  write_file(path, day_world().dump());
  SimRun sleep = run_sim_file(path, {"-sleep", "20"});
  ASSERT_EQ(sleep.exit_code, 0) << sleep.out << sleep.err;
  EXPECT_EQ(pass(path, 600), "1767225620 power cut\n");
  EXPECT_EQ(energy_of(path)["pi"], "off");
  EXPECT_FALSE(json::parse(read_file(path))["boards"][0].contains("pending"));
}

}  // namespace
