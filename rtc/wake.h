// The board's wake-up sources and the RTC wake alarm.
#pragma once

#include "board/readings.h"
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

// True when some field of `request`, compared from the year down to the
// second, is greater than the RTC's, whatever the fields before it hold.
// That is enough, and no calendar arithmetic is needed, because a request is
// the system clock plus a delay of zero or more seconds, taken just after the
// RTC was set from that clock: it never lies in the RTC's past, so one
// greater field shows a later moment (across New Year only the year is
// greater). What the rule must catch is the request for the second the RTC
// already shows, equal in every field: that second has begun, and the chip
// would match it only when the date and time come round again.
bool rtc_alarm_time_ok(const RtcTime &now, const AlarmRequest &request);
// Arms alarm 0 for `request`, which must lie after the RTC's time (-2 if not).
Status rtc_program_alarm(const AlarmRequest &request);
// Sets the RTC from the system clock and arms alarm 0 `seconds` ahead.
Status rtc_wake_in(int seconds);

Status set_wake_up_sources_command(float solar_volts, float battery_volts, float rtc_seconds);
Status read_wake_up_sources_command();
// What the wake-up sources report shows: the board's register image and the
// RTC's alarm. Prints "Error: Read Failed" when either read failed.
Status wake_up_sources_read(BoardReadings *board, RtcTime *rtc);
