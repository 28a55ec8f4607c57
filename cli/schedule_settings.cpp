#include "cli/schedule_settings.h"

#include <cstring>

namespace {

bool is_named(const char *name, size_t length, const char *key) {
  return strlen(key) == length && memcmp(name, key, length) == 0;
}

SettingLine take(ScheduleText *to, const char *value, size_t length, int line, const char **what) {
  if (length == 0) {
    *what = "has no value";
    return SettingLine::Refused;
  }
  if (length >= sizeof to->text) {
    *what = "too long";
    return SettingLine::Refused;
  }
  for (size_t i = 0; i < length; i++) {
    // The value goes into a unit file line and to systemd-analyze: plain
    // printable text, nothing a unit file would read as an escape or a
    // specifier.
    if (value[i] < 0x20 || value[i] == 0x7F || value[i] == '\\' || value[i] == '%') {
      *what = "holds a control character, a backslash or a %";
      return SettingLine::Refused;
    }
  }
  memcpy(to->text, value, length);
  to->text[length] = 0;
  to->line = line;
  return SettingLine::Taken;
}

}  // namespace

SettingLine schedule_setting_line(const char *name, size_t name_length, const char *value,
                                  size_t value_length, int line, ScheduleSettings *s, const char **what) {
  const bool wake = is_named(name, name_length, "wake_at");
  if (wake || is_named(name, name_length, "sleep_at")) {
    ScheduleText *list = wake ? s->wake_at : s->sleep_at;
    int *count = wake ? &s->wake_count : &s->sleep_count;
    if (*count == SCHEDULE_MAX_EXPRESSIONS) {
      *what = "given more than 8 times";
      return SettingLine::Refused;
    }
    SettingLine r = take(&list[*count], value, value_length, line, what);
    if (r == SettingLine::Taken) ++*count;
    return r;
  }
  struct Span {
    const char *key;
    ScheduleText *field;
  };
  const Span spans[] = {{"stay_up", &s->stay_up},
                        {"min_up", &s->min_up},
                        {"reserve_volts", &s->reserve_volts},
                        {"recover_volts", &s->recover_volts},
                        {"surplus_volts", &s->surplus_volts},
                        {"surplus_solar_amps", &s->surplus_solar_amps},
                        {"surplus_max_up", &s->surplus_max_up}};
  for (const Span &span : spans) {
    ScheduleText *field = span.field;
    if (!is_named(name, name_length, span.key)) continue;
    if (field->text[0]) {
      *what = "given twice";
      return SettingLine::Refused;
    }
    return take(field, value, value_length, line, what);
  }
  return SettingLine::NotSchedule;
}
