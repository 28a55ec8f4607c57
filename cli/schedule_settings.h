// The schedule's keys in the settings file: wake_at and sleep_at (each a
// systemd calendar expression, the key given once for each), stay_up and
// min_up (systemd time spans, once each), and the energy rules' keys
// (reserve_volts, recover_volts, surplus_volts, surplus_solar_amps,
// surplus_max_up; once each). All optional. The values are
// checked against systemd when a schedule command runs (schedule_check),
// not by every reader of the file.
#pragma once

#include "schedule/schedule.h"

#include <cstddef>

// What became of a NAME=VALUE line of the settings file.
enum class SettingLine {
  NotSchedule,  // NAME is none of the schedule's keys
  Taken,        // into `settings`
  Refused,      // *what then says why
};
SettingLine schedule_setting_line(const char *name, size_t name_length, const char *value,
                                  size_t value_length, int line, ScheduleSettings *settings,
                                  const char **what);
