// Duty-cycle schedules: wake at calendar times, sleep at calendar times or a
// while after boot. The calendar and the time spans are systemd's own: every
// expression goes to systemd-analyze, which answers with the elapses in UTC,
// so a schedule means exactly what it means in a timer unit.
#pragma once

#include "bus/status.h"
#include "platform/platform.h"
#include "power/wake.h"

#include <cstddef>
#include <ctime>

// The evaluator, run with a fixed path and a minimal environment.
constexpr const char SYSTEMD_ANALYZE[] = "/usr/bin/systemd-analyze";
// How long one run of it may take before it is killed. It answers within
// tens of milliseconds even on a Pi Zero: a run this long has hung, and a
// schedule that cannot be read keeps the Pi up.
constexpr int SCHEDULE_EVALUATOR_LIMIT_MS = 3000;

constexpr int SCHEDULE_MAX_EXPRESSIONS = 8;
constexpr int SCHEDULE_TEXT_MAX = 128;

// How long after the request to sleep a wake may come at the earliest,
// beyond the power-off delay: the rest of the halt, so that the alarm never
// fires on a Pi that is still going down (the board would miss it).
constexpr int SCHEDULE_WAKE_MARGIN_S = 60;
// The minimum time up after a scheduled wake, unless min_up says otherwise,
// and the least min_up may be: time to log in and stop the schedule.
constexpr const char SCHEDULE_MIN_UP_DEFAULT[] = "5min";
constexpr int SCHEDULE_MIN_UP_FLOOR_S = 60;
// The delay of the power cut asked for from the late shutdown hook. After
// the hooks systemd-shutdown syncs once more and calls reboot(2); the kernel
// then shuts its devices down, the SD card last of all: Linux allows the
// card up to 1 s to flush its cache, 1 s to finish that command and 1 s to
// take the power-off notice (drivers/mmc/core/sd.c), 3 s in all, before
// the SoC is switched off. 5 s covers that with margin; a Pi done sooner
// waits halted for the rest. 0 is not used: what the firmware does with it
// is not documented.
constexpr int SCHEDULE_CUT_DELAY_S = 5;

// A value from the settings file and the line it came from.
struct ScheduleText {
  char text[SCHEDULE_TEXT_MAX];
  int line;
};

// surplus_max_up when the file gives none.
constexpr const char SCHEDULE_SURPLUS_MAX_UP_DEFAULT[] = "2h";

// A number of the energy rules as the settings file gives it (the reader has
// checked its notation and range), in hundredths; line 0: not given, and
// the value 0.
struct ScheduleNumber {
  int value;
  int line;
};

// The energy rules' keys (schedule/energy.h), as the file gives them.
struct EnergyGiven {
  ScheduleNumber reserve;        // reserve_volts, centivolts
  ScheduleNumber recover;        // recover_volts
  ScheduleNumber surplus;        // surplus_volts
  ScheduleNumber surplus_solar;  // surplus_solar_amps, centiamperes
  ScheduleText surplus_max_up;   // empty: SCHEDULE_SURPLUS_MAX_UP_DEFAULT
};

struct ScheduleSettings {
  ScheduleText wake_at[SCHEDULE_MAX_EXPRESSIONS];
  int wake_count;
  ScheduleText sleep_at[SCHEDULE_MAX_EXPRESSIONS];
  int sleep_count;
  ScheduleText stay_up;  // empty text: not given
  ScheduleText min_up;   // empty text: SCHEDULE_MIN_UP_DEFAULT
  EnergyGiven energy;
};

// Whether the file asks for a schedule at all.
bool schedule_configured(const ScheduleSettings &settings);

// Why the evaluator gave no answer that could be used.
struct EvaluatorFault {
  PlatformRunEnd end;  // how its run ended
};
// What failed and how, for a message: "/usr/bin/systemd-analyze: gave no
// answer within 3 s and was killed".
void evaluator_fault_text(const EvaluatorFault &fault, char *text, size_t size);

enum class CalendarOutcome {
  Elapse,    // at holds the first elapse at or after the moment asked
  Never,     // the expression never elapses again
  Rejected,  // systemd does not take the expression
  Failed,    // fault: the evaluator could not be run or answered nothing readable
};

struct CalendarAnswer {
  CalendarOutcome outcome;
  time_t at;                              // UTC
  char normalized[2 * SCHEDULE_TEXT_MAX]; // systemd's normalized form, "" unless Elapse or Never
  EvaluatorFault fault;
};

// The first elapse of `expression` at or after `from` (UTC seconds), in the
// system's time zone as a timer unit would have it.
CalendarAnswer calendar_first_at_or_after(const char *expression, time_t from);

enum class SpanOutcome {
  Seconds,   // seconds holds the span, rounded up to whole seconds
  Infinite,  // systemd's "infinity"
  Rejected,  // systemd does not take it
  Failed,    // fault
};

struct SpanAnswer {
  SpanOutcome outcome;
  long long seconds;
  EvaluatorFault fault;
};

// A systemd time span ("10min", "1h 30min").
SpanAnswer timespan_seconds(const char *span);

// The energy rules' settings, checked (schedule/energy.h). 0 turns a rule
// off.
struct EnergySettings {
  int reserve_cv;        // centivolts; 0: no reserve rule
  int recover_cv;        // centivolts: the battery wake after a reserve sleep
  int surplus_cv;        // centivolts; 0: no surplus rule
  int surplus_solar_ca;  // centiamperes
  long long surplus_max_up_s;
};

// Hundredths as the settings file writes them: "12.40".
const char *hundredths_text(int value, char *text, size_t size);

// The checked schedule, in seconds.
struct ScheduleSpans {
  long long stay_up_s;  // -1: none
  long long min_up_s;
  EnergySettings energy;
};

// Checks every expression and span with systemd, that a wake lies within
// the alarm's reach when asked now, and the energy rules' values, against
// each other and against `low_battery_cv` (the battery NUT calls low); says
// what is wrong on standard error as "tarnlet: FILE:LINE: NAME: WHAT" and
// fails at the first fault (an evaluator that gives no answer is named with
// how it failed). A sleep_at that never elapses again, or that is a wake_at
// too, is warned about.
Status schedule_check(const char *path, const ScheduleSettings &settings, time_t now,
                      int power_off_delay_s, int low_battery_cv, ScheduleSpans *spans);

enum class WakeOutcome {
  Found,      // at, line
  NoWake,     // no wake_at
  Never,      // no expression elapses again
  TooFar,     // the earliest lies beyond the alarm's 364 days; at, line
  Rejected,   // line: systemd does not take that expression
  Failed,     // line, fault: the evaluator gave no answer for that expression
};

struct ScheduleWake {
  WakeOutcome outcome;
  time_t at;  // UTC
  int line;   // the expression's line in the settings file
  EvaluatorFault fault;
};

// The wake for a sleep asked for at `request`: the earliest first elapse
// over the wake_at expressions that lies at least `power_off_delay_s` plus
// SCHEDULE_WAKE_MARGIN_S after it, within RTC_WAKE_LIMIT_S of it. Where
// `answers` is given (SCHEDULE_MAX_EXPRESSIONS of them) it receives the
// evaluator's answer for each wake_at asked about, in order.
ScheduleWake schedule_next_wake(const ScheduleSettings &settings, time_t request,
                                int power_off_delay_s, CalendarAnswer *answers = nullptr);

// The next scheduled sleep after `now` for a Pi up `uptime_s` seconds: the
// earliest sleep_at elapse or the end of stay_up after boot, but never
// before min_up after boot. False when the schedule has no sleep.
bool schedule_next_sleep(const ScheduleSettings &settings, const ScheduleSpans &spans, time_t now,
                         long long uptime_s, time_t *at);

// recover_volts in centivolts when the file gives it above a reserve_volts,
// else 0: for the late hook, which checks no schedule again.
int schedule_recover_cv(const ScheduleSettings &settings);

// What the wake-up arming left on the RTC and the board, as read back.
struct ScheduleArmed {
  AlarmRequest alarm;     // what was written, in the RTC's frame
  bool read_back;         // everything was sent and both reads answered
  bool alarm_ok;          // read back: ALM0EN set, the fields as written
  bool sources_ok;        // read back: WAKE_RTC and the voltage sources as asked
  bool rtc_counts;        // the RTC's seconds turned over after the alarm was armed
  // What was sent and what the read-back found, for saying what differs.
  RtcTime rtc;
  uint8_t signature[2];
  int sources_sent, sources_read;  // the WAKE_ bits
  int32_t solar_sent, battery_sent;  // raw thresholds; -1: not sent
  unsigned solar_read, battery_read;
};

// Sets the RTC from the system clock, arms alarm 0 for the UTC instant
// `wake` in the RTC's frame (rtc_alarm_request_at), sets the board's wake-up sources (the RTC, and
// the solar and battery voltages unless 0, in centivolts), and reads both
// back, and watches the RTC's seconds turn over. Nothing is sent unless the
// board answers with its application's signature. Non-zero when a step
// failed, the read-back differs or the RTC does not count.
Status schedule_arm_wake(time_t wake, int solar_wake_cv, int battery_wake_cv, ScheduleArmed *armed);

// The board's power cut, SCHEDULE_CUT_DELAY_S after the request.
Status schedule_cut_power();
