// The schedule's energy rules: the board's own readings of the battery and
// the panel decide whether a Pi sleeps now or waits, and which wake that
// sleep takes.
//
//   Reserve: with the battery below reserve_volts the Pi goes back to sleep
//   as soon as min_up allows, and wakes not on the calendar but when the
//   battery has recovered to recover_volts (the board's battery wake, the
//   RTC's alarm off).
//   Surplus: with the battery at or above surplus_volts and the panel
//   delivering at least surplus_solar_amps, a due sleep is put off to the
//   timer's next run, for at most surplus_max_up beyond the moment it fell
//   due.
//
// Without readings no rule is applied: the calendar schedule goes on as
// written. The decision is a value; the front end says it.
#pragma once

#include "schedule/schedule.h"

#include <ctime>

// How soon the schedule's timer runs again after a run that did not sleep:
// the generator's OnUnitInactiveSec=, so a sleep put off for a surplus is
// looked at again then.
constexpr int SCHEDULE_RETRY_MIN = 5;
constexpr int SCHEDULE_RETRY_S = SCHEDULE_RETRY_MIN * 60;

bool energy_rules_on(const EnergySettings &energy);

// The readings the rules look at, as the reports round them (hundredths).
struct EnergyReadings {
  bool ok;  // false: the board did not answer, nothing below holds
  int battery_cv;
  int solar_ca;
};

// From volts and amperes as the board's readings give them.
EnergyReadings energy_readings(float battery_v, float solar_a);

enum class ScheduleRule {
  Calendar,      // the schedule as written
  Reserve,       // the battery is below reserve_volts
  Surplus,       // battery and panel in surplus: a due sleep is put off
  SurplusSpent,  // in surplus, but surplus_max_up has run out: the sleep is taken
  NoReadings,    // the rules are on but the board gave no readings
};

enum class WakeBy {
  None,             // no wake: the calendar has none (decision.wake says why)
  Calendar,         // decision.wake.at
  BatteryRecovery,  // the board's battery wake at decision.recover_cv
};

struct ScheduleDecision {
  ScheduleRule rule;
  EnergyReadings readings;
  bool sleep_now;   // a run of the timer now sleeps (min_up and sessions aside)
  bool has_sleep;   // the next sleep, at sleep_at
  time_t sleep_at;
  bool has_due;     // the calendar's sleep of this boot, at due_at
  time_t due_at;
  time_t surplus_until;  // Surplus, SurplusSpent: due_at + surplus_max_up
  WakeBy wake_by;
  ScheduleWake wake;  // the calendar's wake for that sleep (Calendar)
  int recover_cv;     // BatteryRecovery
};

// What the schedule does for a Pi up `uptime_s` at `now`, with these
// readings, under the energy rules the check put in `spans`. The
// calendar's expressions go to systemd-analyze.
ScheduleDecision schedule_decide(const ScheduleSettings &settings, const ScheduleSpans &spans,
                                 const EnergyReadings &readings, time_t now, long long uptime_s,
                                 int power_off_delay_s);

// The rule's name as the documents and the series give it: "calendar",
// "reserve", "surplus", "surplus_spent", "no_readings".
const char *schedule_rule_name(ScheduleRule rule);
// "calendar", "battery_recovery", or null for none.
const char *wake_by_name(WakeBy by);

// Turns the RTC's alarm off and has the board wake the Pi on the battery
// alone, at `recover_cv` centivolts; both read back. Non-zero when a step
// failed or the read-back differs.
Status schedule_arm_recovery(int recover_cv, ScheduleArmed *armed);

struct BoardReadings;
// Whether the board's wake-up sources, as read back, hold a recovery at
// `recover_cv` centivolts: its battery wake on, at the threshold the
// recovery sends for that voltage, and its RTC wake off.
bool schedule_recovery_sources(int recover_cv, const BoardReadings &board);
// Whether a recovery at `recover_cv` centivolts (0: none) is armed: the
// board's sources hold it and the RTC's alarm 0 is off.
bool schedule_recovery_armed(int recover_cv, const BoardReadings &board, const RtcTime &rtc);
