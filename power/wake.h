// What wakes the Pi once the board has cut its power (power/cut.h): the
// board's wake-up sources and the RTC's alarm.
#pragma once

#include "board/readings.h"
#include "bus/status.h"
#include "rtc/chip.h"

#include <ctime>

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

// The steps of -set_wake_up_sources, told as they happen: the caller shows
// them.
enum class WakeStep {
  ReadFailed,           // the board's signature or a source's voltage unread
  ThresholdOff,         // source: its threshold 0, the source off
  ThresholdSet,         // source, volts: the threshold sent
  ThresholdNotANumber,  // source, volts
  ThresholdTooHigh,     // source, volts, limit: the largest accepted
  ThresholdTooLow,      // source, volts, limit: the smallest accepted
  RtcTooFar,            // the wake-up lies beyond RTC_WAKE_LIMIT_S
  RtcFailed,            // the RTC could not be set or its alarm armed
  RtcIn,                // seconds: the RTC wakes the Pi this far ahead
  RtcOff,               // the RTC is no wake-up source
};

struct WakeProgress {
  WakeStep step;
  const char *source;  // "Solar Panel" or "Battery"
  double volts;
  double limit;
  long long seconds;
};
// Where the steps go: `tell` with `context`.
struct WakeSink {
  void (*tell)(const WakeProgress &progress, void *context);
  void *context;
};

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
// What came of arming alarm 0: armed; refused, nothing sent, for a time that
// does not lie after the RTC's (rtc_alarm_time_ok); or failed on the bus.
enum class [[nodiscard]] AlarmArming { Armed, TimeNotAhead, Failed };
constexpr Status status_of(AlarmArming a) { return status_of(a == AlarmArming::Armed); }
// Arms alarm 0 for `request`, which must lie after the RTC's time.
AlarmArming rtc_program_alarm(const AlarmRequest &request);
// Alarm 0's registers for the UTC instant `wake_utc`, in the RTC's frame
// (the offset its time was last set in, rtc/frame.h): the alarm comes at
// that instant whatever daylight-saving change lies between.
Status rtc_alarm_request_at(time_t wake_utc, AlarmRequest *request);
// Sets the RTC from the system clock and arms alarm 0 `seconds` ahead
// (whole seconds); Failed, with nothing armed, when that is beyond the limit or
// the alarm could not be set.
Status rtc_wake_in(long long seconds, WakeSink sink);

// The highest voltages the board measures, in hundredths of a volt: a
// threshold above is never reached.
constexpr int SOLAR_MEASURED_MAX_CV = 3300;
constexpr int BATTERY_MEASURED_MAX_CV = 3000;

// Sets the board's solar and battery thresholds and an RTC wake-up
// `rtc_seconds` ahead, each step to `sink`. A refused or failed RTC alarm
// leaves the board's RTC source off and alarm 0 switched off.
Status set_wake_up_sources(float solar_volts, float battery_volts, double rtc_seconds,
                           WakeSink sink);
// The same with the RTC as it is: an RTC wake-up that is armed (the board's
// source on, alarm 0 enabled and still to come) stays, and its line gives
// the seconds still to go; otherwise the RTC source is off.
Status set_wake_up_sources_keeping_rtc(float solar_volts, float battery_volts, WakeSink sink);
// Whether the RTC has a wake-up to come: running with a valid time, alarm 0
// enabled and not yet fired. Says on standard error why not.
bool rtc_wake_armed();
// What the wake-up sources report shows: the board's register image and the
// RTC's alarm; the Status of either read that failed.
Status wake_up_sources_read(BoardReadings *board, RtcTime *rtc);
