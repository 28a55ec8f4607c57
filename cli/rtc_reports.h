// The RTC's and the wake-up sources' commands in text: what rtc/ reads or
// sets, printed on `out`.
#pragma once

#include "bus/status.h"

#include <cstdio>

struct BoardReadings;
struct RtcTime;

// --keep-alarm: see rtc_set_from_system.
Status rtc_set_time_from_pi_command(bool keep_alarm, FILE *out);
// What `date` prints comes on `out` in its place.
Status rtc_copy_time_to_pi_command(FILE *out);
Status rtc_status_command(FILE *out);
Status read_wake_up_sources_command(FILE *out);
// Its lines: the solar and battery thresholds, and the RTC's alarm when the
// board takes the RTC as a source and the alarm is still to come (a fired
// one said on standard error).
void print_wake_thresholds(FILE *out, const BoardReadings &board);
void print_rtc_alarm_line(FILE *out, const BoardReadings &board, const RtcTime &rtc);
// A refused or failed RTC alarm leaves the board's RTC source off and alarm
// 0 switched off.
Status set_wake_up_sources_command(float solar_volts, float battery_volts, double rtc_seconds, FILE *out);
// The same with the RTC as it is: an RTC wake-up that is armed (the board's
// source on, alarm 0 enabled and still to come) stays, and its line gives
// the seconds still to go; otherwise the RTC source is off.
Status set_wake_up_sources_keeping_rtc_command(float solar_volts, float battery_volts, FILE *out);
