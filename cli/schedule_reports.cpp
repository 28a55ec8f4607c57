#include "cli/schedule_reports.h"

#include "board/link.h"
#include "board/readings.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/power_reports.h"
#include "cli/settings_file.h"
#include "cli/text_reports.h"
#include "platform/platform.h"
#include "rtc/clock_sync.h"
#include "power/wake.h"
#include "schedule/schedule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The settings with their schedule checked, and the board at their address
// unless the command line named one. Nothing has reached the board when
// this fails.
Status read_schedule(bool address_given, ScheduleConfig *config, ScheduleSpans *spans) {
  if (failed(read_config(config))) return Status::Failed;
  if (failed(schedule_check(config->settings.path, config->schedule, platform_time(), config->power_off_delay_s,
                            spans)))
    return Status::Failed;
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
  return platform_run(SYSTEMCTL, argv, out, sizeof out, false) == 0;
}

const char *wake_failure(const ScheduleWake &w) {
  switch (w.outcome) {
    case WakeOutcome::NoWake: return "the schedule has no wake_at";
    case WakeOutcome::Never: return "no wake_at elapses again";
    case WakeOutcome::TooFar: return "the next wake lies beyond the RTC alarm's reach of 364 days";
    case WakeOutcome::Rejected: return "systemd does not take a wake_at";
    case WakeOutcome::Failed: return "systemd-analyze could not be run";
    case WakeOutcome::Found: break;
  }
  return "";
}

// The moment the schedule's next sleep comes, and the wake that sleep would
// take.
struct Outlook {
  bool has_sleep;
  time_t sleep_at;
  ScheduleWake wake;
};

Outlook outlook_of(const ScheduleConfig &config, const ScheduleSpans &spans, time_t now) {
  Outlook o = {};
  o.has_sleep = schedule_next_sleep(config.schedule, spans, now, platform_uptime_us() / 1000000, &o.sleep_at);
  o.wake = schedule_next_wake(config.schedule, o.has_sleep ? o.sleep_at : now, config.power_off_delay_s);
  return o;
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
  const Outlook o = outlook_of(config, spans, now);
  const bool enabled = systemctl_says("is-enabled", SCHEDULE_TARGET);
  const bool active = systemctl_says("is-active", SCHEDULE_TIMER);
  BoardReadings board;
  RtcTime rtc;
  Status status = say_read_failed(text, wake_up_sources_read(&board, &rtc));
  if (failed(status)) return status;
  const bool has_wake = o.wake.outcome == WakeOutcome::Found;

  if (document) {
    JsonWriter w;
    json_document_begin(&w, document);
    json_member_bool(&w, "schedule_enabled", enabled);
    json_member_bool(&w, "sleep_timer_active", active);
    time_member(&w, "next_sleep_utc", o.has_sleep, o.sleep_at);
    time_member(&w, "next_wake_utc", has_wake, o.wake.at);
    json_key(&w, "wake_up_sources");
    json_object_begin(&w);
    wake_up_sources_members(&w, board, rtc);
    json_object_end(&w);
    json_document_end(&w);
    return Status::Ok;
  }
  char when[160];
  // An enabled target with nothing in the file to run is no schedule.
  if (schedule_configured(config.schedule))
    fprintf(text, "Schedule \t %s\n", enabled ? "Enabled" : "Disabled");
  else
    fprintf(text, "Schedule \t None set (no wake_at, sleep_at or stay_up in %s)\n", config.settings.path);
  fprintf(text, "Sleep Timer \t %s\n", active ? "Active" : "Inactive");
  if (o.has_sleep) when_text(o.sleep_at, when, sizeof when);
  fprintf(text, "Next Sleep \t %s\n", o.has_sleep ? when : "None");
  if (has_wake) when_text(o.wake.at, when, sizeof when);
  fprintf(text, "Next Wake \t %s\n", has_wake ? when : "None");
  print_rtc_alarm_line(text, board, rtc);
  print_wake_thresholds(text, board);
  return Status::Ok;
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

Status schedule_sleep_command(bool address_given, bool by_timer, FILE *text) {
  static ScheduleConfig config;
  ScheduleSpans spans;
  if (failed(read_schedule(address_given, &config, &spans))) return Status::Failed;
  if (by_timer) {
    long long up_s = platform_uptime_us() / 1000000;
    if (up_s < spans.min_up_s) {
      fprintf(stderr, "tarnlet: --schedule-sleep: up %lld s, less than min_up (%lld s): the sleep waits\n",
              up_s, spans.min_up_s);
      return Status::Ok;
    }
    if (postponed_for_sessions()) return Status::Ok;
  }
  const time_t now = platform_time();
  const ScheduleWake wake = schedule_next_wake(config.schedule, now, config.power_off_delay_s);
  if (wake.outcome != WakeOutcome::Found) {
    fprintf(stderr, "tarnlet: --schedule-sleep: %s: the Pi stays up (a schedule that cannot wake must not sleep)\n",
            wake_failure(wake));
    return Status::Failed;
  }
  ScheduleArmed armed;
  char when[160];
  when_text(wake.at, when, sizeof when);
  if (failed(schedule_arm_wake(wake.at, config.solar_wake_cv, config.battery_wake_cv, &armed))) {
    fprintf(stderr, "tarnlet: --schedule-sleep: the wake at %s could not be armed%s: the Pi stays up\n",
            when,
            armed.alarm_ok || armed.sources_ok ? " (the RTC or the board reads back otherwise)" : "");
    return Status::Failed;
  }
  if (!platform_schedule_flag(true)) {
    fprintf(stderr, "tarnlet: --schedule-sleep: %s: %s: the Pi stays up\n", platform_schedule_flag_path(),
            strerror(errno));
    return Status::Failed;
  }
  const AlarmRequest &a = armed.alarm;
  fprintf(text, "Sleeping until %s (RTC alarm mm:dd:hh:mm:ss %02d:%02d:%02d:%02d:%02d)\n", when, a.month,
          a.day, a.hour, a.minute, a.second);
  fflush(text);
  // An inhibitor (systemd-inhibit --what=shutdown) makes systemctl refuse:
  // the job that holds it keeps the Pi up, and the timer tries again.
  const char *argv[] = {"systemctl", "poweroff", "--check-inhibitors=yes", nullptr};
  char out[256];
  int code = platform_run(SYSTEMCTL, argv, out, sizeof out, true);
  if (code != 0) {
    platform_schedule_flag(false);
    fprintf(stderr, "tarnlet: --schedule-sleep: systemctl poweroff did not start (exit %d; a shutdown inhibitor, "
            "systemd-inhibit --list shows it): the Pi stays up\n", code);
    return Status::Failed;
  }
  return Status::Ok;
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
  if (succeeded(status) && !(board.wake_rtc && rtc_alarm_armed(rtc))) {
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
  if (s.sleep_count == 0 && !s.stay_up.text[0]) return Status::Ok;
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
  n += snprintf(text + n, sizeof text - size_t(n),
                "# A sleep put off (min_up, a login session, a shutdown inhibitor) is\n"
                "# tried again.\n"
                "OnUnitInactiveSec=%s\n",
                SCHEDULE_RETRY);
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
