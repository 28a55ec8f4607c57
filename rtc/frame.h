// The RTC's frame: the UTC offset its time was last set in.
//
// The chip holds a local time and knows nothing of zones or daylight
// saving: set at an offset, it reads UTC plus that offset until it is set
// again, whatever the offset in force meanwhile. The offset is recorded in a
// small file at every setting (as hwclock keeps /etc/adjtime), so that the
// chip's readings and alarms can be taken in the frame it really keeps.
#pragma once

#include "bus/status.h"
#include "rtc/chip.h"

#include <ctime>

// The UTC offset in force at `t` (seconds east of Greenwich); false when
// the zone cannot convert it.
bool utc_offset_at(time_t t, long *offset_s);
// The recorded offset; false without a record (none yet, or one that cannot
// be read, which is said on standard error).
bool rtc_offset_recorded(long *offset_s);
// Records `offset_s` as the RTC's frame (a file replaced as a whole). A
// failure is said on standard error, and a record that could not be
// replaced is removed rather than left wrong.
void rtc_offset_record(long offset_s);
// The RTC's frame: the record's offset, or without one the offset in force
// now.
long rtc_frame_offset();

// The civil time an RtcTime holds, as seconds since the epoch as if it
// were UTC.
long long rtc_civil_seconds(const RtcTime &time);
// The date and time an RtcTime holds as a struct tm (tm_isdst 0).
struct tm rtc_civil_tm(const RtcTime &time);
// Alarm 0 has no year: its civil time in `year`, and the next time its date
// comes at or after the RTC's own time.
long long rtc_alarm_civil_seconds(const RtcTime &rtc, int year);
long long rtc_next_alarm_civil_seconds(const RtcTime &rtc);
// The UTC instant of a power-fail stamp, which has no year: the latest
// year, up to the RTC's own, in which it does not lie after `now`. False for
// a stamp that holds no date.
bool rtc_stamp_utc(const RtcStamp &stamp, const RtcTime &now, long offset_s, long long *utc);
