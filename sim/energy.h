// The simulated Pi's energy: a battery with a capacity and a voltage curve,
// the Pi's draw up and asleep, a solar panel under a day-by-day sky, and the
// board's side of it (its readings follow the battery and the panel, it
// wakes the Pi on an armed threshold or the RTC's alarm, it cuts a Pi whose
// battery falls below a brown-out level).
//
// The world key `energy` turns it on; without it there is no model and a
// world behaves as it always did. Time passes for it in `tarnlet-sim --pass
// SECONDS WORLD`; a run of the tool takes milliseconds, through which the
// model stands still.
//
// Units are the world file's integers: milliamperes, milliampere-hours
// (the charge in microampere-hours), centivolts, percent.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <utility>
#include <vector>

struct Board;
struct Rtc;

struct EnergyModel {
  bool present = false;
  int64_t capacity_mah = 7000;
  // [percent of charge, centivolts], percent rising from 0 to 100: the
  // battery's voltage, linear between the points.
  std::vector<std::pair<int, int>> curve = {{0, 1100}, {20, 1180}, {50, 1220}, {80, 1260}, {100, 1300}};
  int64_t draw_up_ma = 350;
  int64_t draw_asleep_ma = 5;
  int64_t panel_peak_ma = 1500;
  // The sky of each day, in percent of the panel's peak (100 sunny, 0
  // dark), from the day that begins at sky_from_unix_s; the list repeats.
  std::vector<int> sky = {100};
  int64_t sky_from_unix_s = 1767225600;  // 2026-01-01 00:00:00 UTC
  int brownout_cv = 1120;
  int panel_cv = 1800;  // the panel's voltage while the sun is on it

  // The state, saved with the world.
  int64_t charge_uah = -1;  // -1: full
  bool pi_up = true;
  // What the passes have counted: seconds up, seconds with the battery
  // full and the Pi off while the sun shone, and brown-outs.
  int64_t up_s = 0;
  int64_t full_asleep_s = 0;
  int64_t brownouts = 0;
};

// Throws WorldError for a value of the wrong type or out of range.
EnergyModel energy_from_json(const nlohmann::json &j);
nlohmann::json energy_to_json(const EnergyModel &m);

// The panel's current at `unix_s` under the day's sky, before the charger
// takes it (the local time of day from TZ: the sun up from 06:00 to 18:00,
// highest at noon).
int64_t energy_sun_ma(const EnergyModel &m, int64_t unix_s);
// The battery's voltage at its charge.
int energy_battery_cv(const EnergyModel &m);

// Writes what the board reads now into its registers: the battery and the
// panel's voltage and current.
void energy_show(const EnergyModel &m, Board &b, int64_t unix_s);

enum class EnergyEvent { None, WokeRtc, WokeBattery, WokeSolar, Cut, Brownout };
const char *energy_event_name(EnergyEvent e);

// `dt_s` seconds pass, ending at `unix_s`: the battery charges and drains,
// the board's readings follow, and the board wakes or cuts the Pi.
// `alarm_rose`: the RTC's alarm matched during the step.
EnergyEvent energy_step(EnergyModel &m, Board &b, bool alarm_rose, int64_t unix_s, int64_t dt_s);
