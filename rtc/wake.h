// The board's wake-up sources and the RTC wake alarm.
#pragma once

#include "bus/status.h"
#include "rtc/chip.h"

// A wake-up time for alarm 0, in the conventions the RTC is set in.
struct AlarmRequest {
  int second;
  int minute;
  int hour;
  int weekday;  // 1-7, 1 = Sunday
  int day;
  int month;
  int years_since_2000;
};

// How far ahead an RTC wake-up may lie: 364 days.
constexpr int RTC_WAKE_LIMIT_S = 31449600;

// 0 when some field of `request`, compared from the year down to the second,
// is greater than the RTC's; -2 otherwise.
int rtc_alarm_time_ok(const RtcTime &now, const AlarmRequest &request);
// Arms alarm 0 for `request`, which must lie after the RTC's time (-2 if not).
Status rtc_program_alarm(const AlarmRequest &request);
// Sets the RTC from the system clock and arms alarm 0 `seconds` ahead.
Status rtc_wake_in(int seconds);

Status set_wake_up_sources_command(float solar_volts, float battery_volts, float rtc_seconds);
Status read_wake_up_sources_command();
