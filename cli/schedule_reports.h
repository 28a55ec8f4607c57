// The schedule's commands: --schedule (what the schedule will do next and
// what the RTC and the board hold now), --schedule-sleep (sleep now under
// the schedule), and the two the system runs: --schedule-units (the
// generator's) and --schedule-kill-power (the shutdown hook's).
#pragma once

#include "bus/status.h"
#include "schedule/energy.h"
#include "schedule/schedule.h"

#include <cstddef>
#include <cstdio>

// The unit that turns the schedule on, the timer the generator writes and
// the service it starts.
constexpr const char SCHEDULE_TARGET[] = "tarnlet-schedule.target";
constexpr const char SCHEDULE_TIMER[] = "tarnlet-schedule-sleep.timer";
constexpr const char SCHEDULE_SERVICE[] = "tarnlet-schedule-sleep.service";
// systemctl, run with a fixed path and a minimal environment.
constexpr const char SYSTEMCTL[] = "/usr/bin/systemctl";
// How long a systemctl run may take before it is killed: it only asks
// systemd (is-enabled, is-active) or queues the poweroff job; the sleep's
// unit allows its run 30 s in all.
constexpr int SYSTEMCTL_LIMIT_MS = 10000;

// Its lines on `text`, or with a `document` its JSON there.
Status schedule_command(bool address_given, FILE *text, FILE *document);
// `by_timer`: the scheduled sleep, which waits for min_up and for every
// login session to end.
Status schedule_sleep_command(bool address_given, bool by_timer, FILE *text);
Status schedule_kill_power_command(bool address_given, FILE *text);
// " (WHAT reads back ..., where ... was written)" for the first read-back of
// `armed` that differs from what was sent, or "" where a step failed or
// the RTC did not count (each has said so itself).
void schedule_armed_difference(const ScheduleArmed &armed, char *text, size_t size);
Status schedule_units_command(const char *dir);

struct BoardReadings;
struct Settings;
// The schedule's decision at `now` for this boot: `schedule`, read from
// `settings`, checked, and decided on the board's readings (null: the board
// gave none). False where the schedule does not pass its checks (said on
// standard error).
bool schedule_outlook(const Settings &settings, const ScheduleSettings &schedule, time_t now,
                      const BoardReadings *board, ScheduleDecision *decision);
// The schedule's series for --metrics, when the settings file sets a
// schedule that passes its checks: which rule holds, the next sleep, the
// next wake (a time on the calendar or a battery voltage). `board` null:
// the board gave no readings.
void schedule_metrics(FILE *out, const BoardReadings *board);
