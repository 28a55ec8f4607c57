// Keeping the RTC and the system clock in step, and the RTC status report.
// The RTC holds the system's local time, 24-hour form, year 2000-2099,
// weekday 1-7 with 1 for Sunday.
#pragma once

#include "bus/status.h"
#include "rtc/chip.h"

#include <cstdio>

// Whether alarm 0 has already fired: ALM0IF set and its time not after the
// RTC's (the flag keeps the chip's alarm output active; such an alarm wakes
// nothing more).
bool rtc_alarm_has_fired(const RtcTime &rtc);
// Says so on standard error, with what follows from it.
void rtc_say_alarm_fired(const RtcTime &rtc, const char *what_now);
// Alarm 0 enabled and still to come.
bool rtc_alarm_armed(const RtcTime &rtc);

// Clears ALM0EN and ALM1EN in CONTROL and zeroes ALM0WKDAY.
Status rtc_alarms_off();
// Stops the oscillator, waits (under a second) for the system clock's next
// second, writes that local time, `trim` into OSCTRIM, alarms off, CONTROL 0,
// and starts the oscillator again. With `keep_alarm`, CONTROL and both
// alarms' registers are not written at all: an armed alarm stays armed as it
// was (moved with the RTC when its frame changes: a daylight-saving change
// since the last setting), while one that has already fired is switched
// off; coarse trim is cleared either way. VBATEN is set; PWRFAIL and its stamps are cleared
// with `clear_power_fail`, else kept. The UTC offset of the time written is
// recorded as the RTC's frame. Failed when the oscillator never reported
// stopped (it is then started again with its old time).
Status rtc_set_from_system(int trim, bool keep_alarm, bool clear_power_fail);
// Whether the RTC's seconds turn over within a little more than a second:
// a chip can show itself running (ST and OSCRUN set) with seconds that
// stand still, and its alarm then never comes. Says on standard error when
// they do not.
bool rtc_seconds_turn_over();
// Sets the system clock from the RTC through `date`, just after the RTC's
// seconds tick over (waiting up to 1.2 s for it), taking the reading in the
// RTC's frame. Fails when the RTC cannot be read, is stopped, holds an
// invalid time or one before the clock's floor (2024, or the time systemd
// last saved), or `date` fails: *cause says which. What `date` prints goes
// to `date_output`.
enum class ClockCopyCause {
  None,
  RtcUnread,    // the RTC did not answer
  RtcStopped,   // its oscillator is stopped: it holds a stale time
  TimeInvalid,  // its registers hold no valid time
  BeforeFloor,  // its time lies before the clock's floor
  DateFailed,   // `date` failed
};
Status rtc_copy_to_system(ClockCopyCause *cause, FILE *date_output);


// rtc_read_time between settings: a setting by another run (the RTC stopped
// while its time is written) is waited for, so that a reader never finds it
// halfway. Not for use inside a setting.
Status rtc_read_time_settled(RtcTime *time);

// What the RTC status report shows: the RTC's time and alarms, and whether
// the board takes the RTC as a wake-up source.
struct RtcStatus {
  RtcTime rtc;
  bool wake_rtc;
};
// Reads the board's wake-up sources and the RTC; the Status of either read
// that failed.
Status rtc_status_read(RtcStatus *status);
