#include "cli/schedule_reports.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/readings.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/power_reports.h"
#include "cli/settings_file.h"
#include "cli/text_reports.h"
#include "platform/platform.h"
#include "rtc/clock_sync.h"
#include "power/wake.h"
#include "schedule/energy.h"
#include "schedule/schedule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int MAX_SESSIONS = 16;

// The settings file, with the schedule's keys as the schedule takes them.
struct ScheduleConfig {
  Settings settings;
  ScheduleSettings schedule;
  int power_off_delay_s;
  int solar_wake_cv;
  int battery_wake_cv;
};

Status read_config(ScheduleConfig *config) {
  if (failed(settings_load(&config->settings))) return Status::Failed;
  settings_schedule(config->settings, &config->schedule);
  config->power_off_delay_s = setting_number(config->settings, Key::PowerOffDelaySeconds);
  config->solar_wake_cv = setting_number(config->settings, Key::SolarWakeVolts);
  config->battery_wake_cv = setting_number(config->settings, Key::BatteryWakeVolts);
  return Status::Ok;
}

// `schedule`, read from `settings`, checked at `now` with their power-off
// delay and low battery.
Status check_schedule(const Settings &settings, const ScheduleSettings &schedule, time_t now, ScheduleSpans *spans) {
  return schedule_check(settings.path, schedule, now, setting_number(settings, Key::PowerOffDelaySeconds),
                        setting_number(settings, Key::LowBatteryVolts), spans);
}

// The settings with their schedule checked, and the board at their address
// unless the command line named one. Nothing has reached the board when
// this fails.
Status read_schedule(bool address_given, ScheduleConfig *config, ScheduleSpans *spans) {
  if (failed(read_config(config))) return Status::Failed;
  if (failed(check_schedule(config->settings, config->schedule, platform_time(), spans))) return Status::Failed;
  if (!address_given) set_board_address(setting_number(config->settings, Key::BoardAddress));
  return Status::Ok;
}

// "2026-01-02 06:00:00 CET" (local) and "2026-01-02 05:00:00 UTC".
void local_text(time_t t, char *text, size_t size) {
  struct tm tm;
  if (!platform_localtime(t, &tm) || strftime(text, size, "%Y-%m-%d %H:%M:%S %Z", &tm) == 0)
    snprintf(text, size, "@%lld", (long long)t);
}

void utc_text(time_t t, const char *format, char *text, size_t size) {
  struct tm tm;
  if (!gmtime_r(&t, &tm) || strftime(text, size, format, &tm) == 0) snprintf(text, size, "@%lld", (long long)t);
}

// "2026-01-02 06:00:00 CET, 2026-01-02 05:00:00 UTC"
void when_text(time_t t, char *text, size_t size) {
  char local[64], utc[64];
  local_text(t, local, sizeof local);
  utc_text(t, "%Y-%m-%d %H:%M:%S UTC", utc, sizeof utc);
  snprintf(text, size, "%s, %s", local, utc);
}

// Whether systemctl says yes to `verb` for `unit` (is-active, is-enabled).
bool systemctl_says(const char *verb, const char *unit) {
  const char *argv[] = {"systemctl", verb, "--quiet", unit, nullptr};
  char out[64];
  PlatformRunEnd end;
  return platform_run(SYSTEMCTL, argv, out, sizeof out, false, SYSTEMCTL_LIMIT_MS, &end) == 0;
}

void wake_failure(const ScheduleWake &w, char *text, size_t size) {
  const char *what = "";
  switch (w.outcome) {
    case WakeOutcome::NoWake: what = "the schedule has no wake_at"; break;
    case WakeOutcome::Never: what = "no wake_at elapses again"; break;
    case WakeOutcome::TooFar: what = "the next wake lies beyond the RTC alarm's reach of 364 days"; break;
    case WakeOutcome::Rejected: what = "systemd does not take a wake_at"; break;
    case WakeOutcome::Failed: evaluator_fault_text(w.fault, text, size); return;
    case WakeOutcome::Found: break;
  }
  snprintf(text, size, "%s", what);
}

long long uptime_s() { return platform_uptime_us() / 1000000; }

// The schedule's decision at `now` for this boot, on the board's readings
// (null: the board gave none).
ScheduleDecision decide(const ScheduleSettings &schedule, const ScheduleSpans &spans, int power_off_delay_s,
                        const BoardReadings *board, time_t now) {
  const EnergyReadings readings = board ? energy_readings(board->battery_v, board->solar_a) : EnergyReadings{};
  return schedule_decide(schedule, spans, readings, now, uptime_s(), power_off_delay_s);
}


void time_member(JsonWriter *w, const char *key, bool has, time_t t) {
  json_key(w, key);
  if (!has) {
    json_null(w);
    return;
  }
  char utc[32];
  utc_text(t, "%Y-%m-%dT%H:%M:%SZ", utc, sizeof utc);
  json_string(w, utc);
}

}  // namespace

Status schedule_command(bool address_given, FILE *text, FILE *document) {
  static ScheduleConfig config;
  ScheduleSpans spans;
  if (failed(read_schedule(address_given, &config, &spans))) return Status::Failed;
  const time_t now = platform_time();
  const bool enabled = systemctl_says("is-enabled", SCHEDULE_TARGET);
  const bool active = systemctl_says("is-active", SCHEDULE_TIMER);
  BoardReadings board;
  RtcTime rtc;
  Status status = say_read_failed(text, wake_up_sources_read(&board, &rtc));
  if (failed(status)) return status;
  const EnergySettings &energy = spans.energy;
  const ScheduleDecision d = decide(config.schedule, spans, config.power_off_delay_s, &board, now);
  const bool calendar_wake = d.wake_by == WakeBy::Calendar;
  const bool surplus = d.rule == ScheduleRule::Surplus || d.rule == ScheduleRule::SurplusSpent;

  if (document) {
    JsonWriter w;
    json_document_begin(&w, document);
    json_member_bool(&w, "schedule_enabled", enabled);
    json_member_bool(&w, "sleep_timer_active", active);
    time_member(&w, "next_sleep_utc", d.has_sleep, d.sleep_at);
    time_member(&w, "next_wake_utc", calendar_wake, d.wake.at);
    json_key(&w, "next_wake_source");
    if (const char *by = wake_by_name(d.wake_by)) json_string(&w, by);
    else json_null(&w);
    json_member_string(&w, "rule", schedule_rule_name(d.rule));
    json_key(&w, "readings");
    json_object_begin(&w);
    json_member_fixed(&w, "battery_v", d.readings.battery_cv / 100.0, VOLTS_DECIMALS);
    json_member_fixed(&w, "solar_a", d.readings.solar_ca / 100.0, AMPS_DECIMALS);
    json_object_end(&w);
    json_key(&w, "recover_v");
    if (d.wake_by == WakeBy::BatteryRecovery) json_fixed(&w, d.recover_cv / 100.0, VOLTS_DECIMALS);
    else json_null(&w);
    time_member(&w, "surplus_until_utc", surplus, d.surplus_until);
    json_key(&w, "wake_up_sources");
    json_object_begin(&w);
    wake_up_sources_members(&w, board, rtc);
    json_object_end(&w);
    json_document_end(&w);
    return Status::Ok;
  }
  char when[160], a[16], b[16];
  const bool rules = energy_rules_on(energy);
  // An enabled target with nothing in the file to run is no schedule.
  if (schedule_configured(config.schedule))
    fprintf(text, "Schedule \t %s\n", enabled ? "Enabled" : "Disabled");
  else
    fprintf(text, "Schedule \t None set (no wake_at, sleep_at or stay_up in %s)\n", config.settings.path);
  fprintf(text, "Sleep Timer \t %s\n", active ? "Active" : "Inactive");
  if (rules) {
    fprintf(text, "Readings \t battery %s V, solar %s A\n", hundredths_text(d.readings.battery_cv, a, sizeof a),
            hundredths_text(d.readings.solar_ca, b, sizeof b));
    switch (d.rule) {
      case ScheduleRule::Reserve:
        fprintf(text, "Rule \t\t reserve: the battery is below reserve_volts, %s V\n",
                hundredths_text(energy.reserve_cv, a, sizeof a));
        break;
      case ScheduleRule::Surplus:
        when_text(d.surplus_until, when, sizeof when);
        fprintf(text, "Rule \t\t surplus: a due sleep waits for the next timer run, until %s at the latest\n",
                when);
        break;
      case ScheduleRule::SurplusSpent:
        when_text(d.surplus_until, when, sizeof when);
        fprintf(text, "Rule \t\t surplus spent: surplus_max_up ran out at %s\n", when);
        break;
      case ScheduleRule::Calendar:
      case ScheduleRule::NoReadings: fputs("Rule \t\t calendar: no energy rule holds\n", text); break;
    }
  }
  if (d.has_sleep) when_text(d.sleep_at, when, sizeof when);
  fprintf(text, "Next Sleep \t %s\n", d.has_sleep ? when : "None");
  if (d.wake_by == WakeBy::BatteryRecovery) {
    fprintf(text, "Next Wake \t when the battery reaches %s V (battery recovery)\n",
            hundredths_text(d.recover_cv, a, sizeof a));
  } else {
    if (calendar_wake) when_text(d.wake.at, when, sizeof when);
    fprintf(text, "Next Wake \t %s%s\n", calendar_wake ? when : "None", calendar_wake && rules ? " (calendar)" : "");
  }
  print_rtc_alarm_line(text, board, rtc);
  print_wake_thresholds(text, board);
  return Status::Ok;
}

bool schedule_outlook(const Settings &settings, const ScheduleSettings &schedule, time_t now,
                      const BoardReadings *board, ScheduleDecision *decision) {
  ScheduleSpans spans;
  if (failed(check_schedule(settings, schedule, now, &spans))) return false;
  *decision = decide(schedule, spans, setting_number(settings, Key::PowerOffDelaySeconds), board, now);
  return true;
}

void schedule_metrics(FILE *out, const BoardReadings *board) {
  static ScheduleConfig config;
  if (failed(read_config(&config))) return;
  const ScheduleSettings &s = config.schedule;
  if (!schedule_configured(s) && !s.energy.reserve.line && !s.energy.surplus.line) return;
  ScheduleDecision d;
  if (!schedule_outlook(config.settings, s, platform_time(), board, &d)) return;
  fputs("# HELP tarnlet_schedule_rule Which rule decides the schedule's next sleep and wake (1) and which not (0).\n"
        "# TYPE tarnlet_schedule_rule gauge\n",
        out);
  for (ScheduleRule rule : {ScheduleRule::Calendar, ScheduleRule::Reserve, ScheduleRule::Surplus,
                            ScheduleRule::SurplusSpent, ScheduleRule::NoReadings})
    fprintf(out, "tarnlet_schedule_rule{rule=\"%s\"} %d\n", schedule_rule_name(rule), d.rule == rule);
  if (d.has_sleep)
    fprintf(out,
            "# HELP tarnlet_schedule_next_sleep_timestamp_seconds When the schedule's next sleep comes.\n"
            "# TYPE tarnlet_schedule_next_sleep_timestamp_seconds gauge\n"
            "tarnlet_schedule_next_sleep_timestamp_seconds %lld\n",
            (long long)d.sleep_at);
  if (d.wake_by == WakeBy::Calendar)
    fprintf(out,
            "# HELP tarnlet_schedule_next_wake_timestamp_seconds When the Pi wakes after that sleep, on the "
            "calendar.\n"
            "# TYPE tarnlet_schedule_next_wake_timestamp_seconds gauge\n"
            "tarnlet_schedule_next_wake_timestamp_seconds %lld\n",
            (long long)d.wake.at);
  if (d.wake_by == WakeBy::BatteryRecovery)
    fprintf(out,
            "# HELP tarnlet_schedule_next_wake_battery_volts The battery voltage that wakes the Pi after that "
            "sleep (a reserve sleep).\n"
            "# TYPE tarnlet_schedule_next_wake_battery_volts gauge\n"
            "tarnlet_schedule_next_wake_battery_volts %d.%02d\n",
            d.recover_cv / 100, d.recover_cv % 100);
}

namespace {

// A scheduled sleep waits while someone is logged in: each session is told.
bool postponed_for_sessions() {
  PlatformSession sessions[MAX_SESSIONS];
  int n = platform_login_sessions(sessions, MAX_SESSIONS);
  if (n == 0) return false;
  for (int k = 0; k < n; k++) {
    char text[256];
    snprintf(text, sizeof text,
             "\r\ntarnlet: the scheduled sleep waits until you log out (stop the schedule: "
             "systemctl stop %s)\r\n",
             SCHEDULE_TIMER);
    platform_tell_session(sessions[k].line, text);
  }
  fprintf(stderr, "tarnlet: --schedule-sleep: %s is logged in on %s%s: the sleep waits\n",
          sessions[0].user, sessions[0].line, n > 1 ? " and others" : "");
  return true;
}

}  // namespace

void schedule_armed_difference(const ScheduleArmed &armed, char *text, size_t size) {
  text[0] = 0;
  if (!armed.read_back) return;
  const AlarmRequest &a = armed.alarm;
  const RtcTime &r = armed.rtc;
  if (!armed.alarm_ok) {
    snprintf(text, size,
             " (the RTC's alarm 0 reads back mm:dd:hh:mm:ss %02d:%02d:%02d:%02d:%02d, %s, where "
             "%02d:%02d:%02d:%02d:%02d, enabled, was written)",
             r.alarm_month, r.alarm_day, r.alarm_hour, r.alarm_minute, r.alarm_second,
             r.alarm0_enabled ? "enabled" : "disabled", a.month, a.day, a.hour, a.minute, a.second);
  } else if (!armed.sources_ok) {
    char sent[64] = "";
    int n = 0;
    if (armed.solar_sent >= 0) n += snprintf(sent + n, sizeof sent - size_t(n), ", solar %d", armed.solar_sent);
    if (armed.battery_sent >= 0)
      snprintf(sent + n, sizeof sent - size_t(n), ", battery %d", armed.battery_sent);
    snprintf(text, size,
             " (the board reads back signature %02x %02x, wake-up sources 0x%02x, thresholds solar %u "
             "and battery %u, where wake-up sources 0x%02x%s were sent)",
             armed.signature[0], armed.signature[1], unsigned(armed.sources_read), armed.solar_read,
             armed.battery_read, unsigned(armed.sources_sent), sent);
  }
  // An RTC that does not count has said so itself.
}

namespace {

// The decision's line on standard error (the journal, under the timer),
// with the readings behind it; none when the energy rules are off.
void say_decision(const ScheduleDecision &d, const EnergySettings &e, time_t now) {
  if (!energy_rules_on(e)) return;
  char battery[16], solar[16], a[16], b[16], when[160], until[160];
  hundredths_text(d.readings.battery_cv, battery, sizeof battery);
  hundredths_text(d.readings.solar_ca, solar, sizeof solar);
  switch (d.rule) {
    case ScheduleRule::NoReadings:
      fputs("tarnlet: --schedule-sleep: the board's battery and solar readings could not be read: no energy "
            "rule applies, the calendar schedule as written\n",
            stderr);
      return;
    case ScheduleRule::Reserve:
      fprintf(stderr,
              "tarnlet: --schedule-sleep: battery %s V, below reserve_volts %s V (solar %s A): sleeping until "
              "the battery reaches recover_volts %s V, the RTC's wake left off\n",
              battery, hundredths_text(e.reserve_cv, a, sizeof a), solar,
              hundredths_text(e.recover_cv, b, sizeof b));
      return;
    case ScheduleRule::Surplus:
      when_text(d.due_at, when, sizeof when);
      when_text(d.surplus_until, until, sizeof until);
      if (d.due_at > now) {
        fprintf(stderr, "tarnlet: --schedule-sleep: battery %s V, solar %s A: in surplus, but the sleep is not "
                        "due until %s\n",
                battery, solar, when);
        return;
      }
      fprintf(stderr,
              "tarnlet: --schedule-sleep: battery %s V, at or above surplus_volts %s V, and solar %s A, at or "
              "above surplus_solar_amps %s A: the sleep due at %s is put off to the timer's next run, until %s "
              "at the latest\n",
              battery, hundredths_text(e.surplus_cv, a, sizeof a), solar,
              hundredths_text(e.surplus_solar_ca, b, sizeof b), when, until);
      return;
    case ScheduleRule::SurplusSpent:
      when_text(d.surplus_until, until, sizeof until);
      fprintf(stderr,
              "tarnlet: --schedule-sleep: battery %s V and solar %s A in surplus, but surplus_max_up ran out at "
              "%s: the sleep is taken\n",
              battery, solar, until);
      return;
    case ScheduleRule::Calendar:
      fprintf(stderr, "tarnlet: --schedule-sleep: battery %s V, solar %s A: no energy rule holds, the calendar "
                      "schedule\n",
              battery, solar);
      return;
  }
}

// Marks the coming poweroff as the schedule's.
Status mark_the_poweroff() {
  if (platform_schedule_flag(true)) return Status::Ok;
  fprintf(stderr, "tarnlet: --schedule-sleep: %s: %s: the Pi stays up\n", platform_schedule_flag_path(),
          strerror(errno));
  return Status::Failed;
}

// Starts the poweroff: the Pi stays up and says why when it does not start.
Status power_off_now() {
  // An inhibitor (systemd-inhibit --what=shutdown) makes systemctl refuse:
  // the job that holds it keeps the Pi up, and the timer tries again. Only
  // logind holds inhibitors, and systemctl asks it over D-Bus: where it does
  // not run (a minimal system without D-Bus), asking would fail and keep
  // the Pi up for good, while no inhibitor can exist to be missed.
  const bool logind = platform_logind_running();
  if (!logind)
    fputs("tarnlet: --schedule-sleep: systemd-logind does not run (no /run/systemd/seats): no shutdown inhibitor "
          "can be held, so the poweroff does not check for one\n",
          stderr);
  const char *checked[] = {"systemctl", "poweroff", "--check-inhibitors=yes", nullptr};
  const char *unchecked[] = {"systemctl", "poweroff", nullptr};
  char out[256];
  PlatformRunEnd end;
  int code = platform_run(SYSTEMCTL, logind ? checked : unchecked, out, sizeof out, true, SYSTEMCTL_LIMIT_MS, &end);
  if (code != 0) {
    platform_schedule_flag(false);
    if (end.how == RunEnd::TimedOut)
      fprintf(stderr, "tarnlet: --schedule-sleep: %s poweroff gave no answer within %d s and was killed: the Pi "
              "stays up\n", SYSTEMCTL, SYSTEMCTL_LIMIT_MS / 1000);
    else if (end.how != RunEnd::Exited)
      fprintf(stderr, "tarnlet: --schedule-sleep: %s poweroff could not be run: the Pi stays up\n", SYSTEMCTL);
    else if (logind)
      fprintf(stderr, "tarnlet: --schedule-sleep: systemctl poweroff did not start (exit %d; a shutdown inhibitor, "
              "systemd-inhibit --list shows it): the Pi stays up\n", code);
    else
      fprintf(stderr, "tarnlet: --schedule-sleep: systemctl poweroff did not start (exit %d): the Pi stays up\n",
              code);
    return Status::Failed;
  }
  return Status::Ok;
}

// The sleep, once its wake was asked of the board: taken unless the board
// did not take the wake as asked (`armed` says how) or the poweroff cannot be
// marked. `wake` names the wake; `sleeping` is the line that says the sleep.
Status sleep_once_armed(Status arming, const ScheduleArmed &armed, const char *wake, const char *sleeping,
                        FILE *text) {
  if (failed(arming)) {
    char why[320];
    schedule_armed_difference(armed, why, sizeof why);
    fprintf(stderr, "tarnlet: --schedule-sleep: %s could not be armed%s: the Pi stays up\n", wake, why);
    return Status::Failed;
  }
  if (failed(mark_the_poweroff())) return Status::Failed;
  fputs(sleeping, text);
  fflush(text);
  return power_off_now();
}

// A reserve sleep: no calendar wake, the board's battery wake at
// recover_volts.
Status sleep_until_recovered(int recover_cv, FILE *text) {
  ScheduleArmed armed;
  const Status arming = schedule_arm_recovery(recover_cv, &armed);
  char volts[16], wake[48], sleeping[128];
  hundredths_text(recover_cv, volts, sizeof volts);
  snprintf(wake, sizeof wake, "the battery wake at %s V", volts);
  snprintf(sleeping, sizeof sleeping, "Sleeping until the battery reaches %s V (battery wake armed, RTC alarm off)\n",
           volts);
  return sleep_once_armed(arming, armed, wake, sleeping, text);
}

}  // namespace

Status schedule_sleep_command(bool address_given, bool by_timer, FILE *text) {
  static ScheduleConfig config;
  ScheduleSpans spans;
  if (failed(read_schedule(address_given, &config, &spans))) return Status::Failed;
  const long long up_s = uptime_s();
  if (by_timer) {
    if (up_s < spans.min_up_s) {
      fprintf(stderr, "tarnlet: --schedule-sleep: up %lld s, less than min_up (%lld s): the sleep waits\n",
              up_s, spans.min_up_s);
      return Status::Ok;
    }
    if (postponed_for_sessions()) return Status::Ok;
  }
  const time_t now = platform_time();
  const EnergySettings &energy = spans.energy;
  EnergyReadings readings = {};
  if (energy_rules_on(energy)) {
    BoardReadings board;
    if (succeeded(board_read_readings(&board))) readings = energy_readings(board.battery_v, board.solar_a);
  }
  const ScheduleDecision d = schedule_decide(config.schedule, spans, readings, now, up_s, config.power_off_delay_s);
  // Asked for by hand, the sleep is taken now, a surplus or not; a reserve
  // still decides its wake.
  if (by_timer || d.rule == ScheduleRule::Reserve) say_decision(d, energy, now);
  if (d.rule == ScheduleRule::Reserve) return sleep_until_recovered(d.recover_cv, text);
  if (by_timer && !d.sleep_now) {
    if (d.rule != ScheduleRule::Surplus) {
      char when[160];
      if (d.has_sleep) when_text(d.sleep_at, when, sizeof when);
      fprintf(stderr, "tarnlet: --schedule-sleep: the schedule's sleep is not due %s%s: the Pi stays up\n",
              d.has_sleep ? "until " : "", d.has_sleep ? when : "(it has none)");
    }
    return Status::Ok;
  }
  const ScheduleWake wake = schedule_next_wake(config.schedule, now, config.power_off_delay_s);
  if (wake.outcome != WakeOutcome::Found) {
    char why[192];
    wake_failure(wake, why, sizeof why);
    fprintf(stderr, "tarnlet: --schedule-sleep: %s: the Pi stays up (a schedule that cannot wake must not sleep)\n",
            why);
    return Status::Failed;
  }
  ScheduleArmed armed;
  const Status arming = schedule_arm_wake(wake.at, config.solar_wake_cv, config.battery_wake_cv, &armed);
  char when[160], what[176], sleeping[256];
  when_text(wake.at, when, sizeof when);
  snprintf(what, sizeof what, "the wake at %s", when);
  const AlarmRequest &a = armed.alarm;
  snprintf(sleeping, sizeof sleeping, "Sleeping until %s (RTC alarm mm:dd:hh:mm:ss %02d:%02d:%02d:%02d:%02d)\n",
           when, a.month, a.day, a.hour, a.minute, a.second);
  return sleep_once_armed(arming, armed, what, sleeping, text);
}

Status schedule_kill_power_command(bool address_given, FILE *text) {
  // Late in the halt every moment counts: the schedule's expressions are
  // not checked again (the sleep did that), only the board's address read.
  static ScheduleConfig config;
  if (failed(read_config(&config))) return Status::Failed;
  if (!address_given) set_board_address(setting_number(config.settings, Key::BoardAddress));
  BoardReadings board;
  RtcTime rtc;
  Status status = say_read_failed(text, wake_up_sources_read(&board, &rtc));
  // A reserve sleep wakes on the battery alone, at recover_volts, with the
  // RTC's alarm off.
  const bool recovery_armed = schedule_recovery_armed(schedule_recover_cv(config.schedule), board, rtc);
  if (succeeded(status) && !recovery_armed && !(board.wake_rtc && rtc_alarm_armed(rtc))) {
    // Something took the alarm away during the shutdown: arm it again for
    // the power cut that comes now.
    const ScheduleWake wake = schedule_next_wake(config.schedule, platform_time(), SCHEDULE_CUT_DELAY_S);
    ScheduleArmed armed;
    status = wake.outcome == WakeOutcome::Found
                 ? schedule_arm_wake(wake.at, config.solar_wake_cv, config.battery_wake_cv, &armed)
                 : Status::Failed;
  }
  if (failed(status)) {
    fputs("tarnlet: --schedule-kill-power: the wake-up is not armed: no power cut\n", stderr);
    return Status::Failed;
  }
  status = schedule_cut_power();
  if (succeeded(status)) fprintf(text, "Powering down in %d seconds\n", SCHEDULE_CUT_DELAY_S);
  return status;
}

namespace {

bool write_unit(const char *dir, const char *name, const char *text) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    fprintf(stderr, "tarnlet: %s: %s\n", path, strerror(errno));
    return false;
  }
  size_t length = strlen(text);
  bool ok = write(fd, text, length) == ssize_t(length);
  ok = close(fd) == 0 && ok;
  if (!ok) fprintf(stderr, "tarnlet: %s: %s\n", path, strerror(errno));
  return ok;
}

}  // namespace

Status schedule_units_command(const char *dir) {
  static ScheduleConfig config;
  ScheduleSpans spans;
  // A schedule that does not pass its checks gets no timer: the Pi stays up.
  if (failed(read_schedule(true, &config, &spans))) return Status::Failed;
  const ScheduleSettings &s = config.schedule;
  const bool reserve = spans.energy.reserve_cv > 0;
  if (s.sleep_count == 0 && !s.stay_up.text[0] && !reserve) return Status::Ok;
  static char text[4096];
  int n = snprintf(text, sizeof text,
                   "# Written at boot and at daemon-reload by tarnlet --schedule-units from\n"
                   "# %s.\n"
                   "[Unit]\n"
                   "Description=Sleep on the power board's schedule\n"
                   "Documentation=man:tarnlet(8)\n"
                   "PartOf=%s\n"
                   "\n"
                   "[Timer]\n"
                   "Unit=%s\n"
                   "AccuracySec=1s\n",
                   config.settings.path, SCHEDULE_TARGET, SCHEDULE_SERVICE);
  for (int k = 0; k < s.sleep_count; k++)
    n += snprintf(text + n, sizeof text - size_t(n), "OnCalendar=%s\n", s.sleep_at[k].text);
  if (s.stay_up.text[0]) n += snprintf(text + n, sizeof text - size_t(n), "OnBootSec=%s\n", s.stay_up.text);
  if (reserve)
    n += snprintf(text + n, sizeof text - size_t(n),
                  "# At each wake, once min_up allows: a battery below reserve_volts\n"
                  "# goes back to sleep.\n"
                  "OnBootSec=%s\n",
                  s.min_up.text[0] ? s.min_up.text : SCHEDULE_MIN_UP_DEFAULT);
  n += snprintf(text + n, sizeof text - size_t(n),
                "# A sleep put off (min_up, a login session, a shutdown inhibitor%s) is\n"
                "# tried again.\n"
                "OnUnitInactiveSec=%dmin\n",
                spans.energy.surplus_cv > 0 ? ", a surplus" : "", SCHEDULE_RETRY_MIN);
  if (!write_unit(dir, SCHEDULE_TIMER, text)) return Status::Failed;
  char wants[4096], link_path[4096 + 64], target[64];
  snprintf(wants, sizeof wants, "%s/%s.wants", dir, SCHEDULE_TARGET);
  if (mkdir(wants, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "tarnlet: %s: %s\n", wants, strerror(errno));
    return Status::Failed;
  }
  snprintf(link_path, sizeof link_path, "%s/%s", wants, SCHEDULE_TIMER);
  snprintf(target, sizeof target, "../%s", SCHEDULE_TIMER);
  unlink(link_path);
  if (symlink(target, link_path) != 0) {
    fprintf(stderr, "tarnlet: %s: %s\n", link_path, strerror(errno));
    return Status::Failed;
  }
  return Status::Ok;
}
