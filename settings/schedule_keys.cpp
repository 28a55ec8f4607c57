#include "schedule/schedule.h"
#include "settings/settings.h"

#include <cstring>
#include <utility>

namespace {

// The rows hold the schedule's texts to SCHEDULE_TEXT_MAX - 1 bytes.
void copy(const SettingValue *from, ScheduleText *to) {
  if (!from) return;
  const size_t length = strnlen(from->text, sizeof to->text - 1);
  memcpy(to->text, from->text, length);
  to->text[length] = 0;
  to->line = from->line;
}

}  // namespace

void settings_schedule(const Settings &s, ScheduleSettings *schedule) {
  *schedule = {};
  schedule->wake_count = s.given[int(Key::WakeAt)];
  schedule->sleep_count = s.given[int(Key::SleepAt)];
  for (int k = 0; k < schedule->wake_count; k++) copy(setting_given(s, Key::WakeAt, k), &schedule->wake_at[k]);
  for (int k = 0; k < schedule->sleep_count; k++) copy(setting_given(s, Key::SleepAt, k), &schedule->sleep_at[k]);
  copy(setting_given(s, Key::StayUp), &schedule->stay_up);
  copy(setting_given(s, Key::MinUp), &schedule->min_up);
  EnergyGiven &e = schedule->energy;
  const std::pair<Key, ScheduleNumber *> numbers[] = {{Key::ReserveVolts, &e.reserve},
                                                      {Key::RecoverVolts, &e.recover},
                                                      {Key::SurplusVolts, &e.surplus},
                                                      {Key::SurplusSolarAmps, &e.surplus_solar}};
  for (const auto &[key, to] : numbers)
    if (const SettingValue *v = setting_given(s, key)) *to = {v->number, v->line};
  copy(setting_given(s, Key::SurplusMaxUp), &e.surplus_max_up);
}
