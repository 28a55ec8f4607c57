// Cutting the Pi's power and what wakes it, in text and JSON: what power/
// did or read, said on `text` as the board's own tool says it.
#pragma once

#include "bus/status.h"

#include <cstdio>

struct BoardReadings;
struct RtcTime;

// Their lines in both forms, then with a `document` {"ok": true, "delay_s": N}
// there. `rtc_wakes`, asked only when the board has its RTC source on, says
// whether the RTC still has a wake-up to come (null: the board's bit alone).
Status sleep_command(int seconds, bool (*rtc_wakes)(), FILE *text, FILE *document);
Status power_cycle_command(int seconds, FILE *text, FILE *document);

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
