#include "schedule/schedule.h"

#include "schedule/energy.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/registers.h"
#include "bus/diagnostics.h"
#include "platform/platform.h"
#include "rtc/clock_sync.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// systemd-analyze's answer for one expression: a few hundred bytes an
// iteration.
constexpr size_t ANSWER_SIZE = 2048;
// Two elapses: the first is at or after the moment asked (the base time is
// the second before it), the second shows the pattern goes on.
constexpr const char ITERATIONS[] = "--iterations=2";

// "Thu 2026-01-01 05:00:00 UTC": the fields (the weekday may be missing)
// and the zone's name after them.
bool parse_stamp(const char *text, struct tm *tm, char *zone, size_t zone_size) {
  const char *p = text;
  while (*p == ' ') p++;
  if (*p && !(*p >= '0' && *p <= '9')) {
    while (*p && *p != ' ') p++;
    while (*p == ' ') p++;
  }
  *tm = {};
  int consumed = 0;
  if (sscanf(p, "%d-%d-%d %d:%d:%d%n", &tm->tm_year, &tm->tm_mon, &tm->tm_mday, &tm->tm_hour, &tm->tm_min,
             &tm->tm_sec, &consumed) != 6)
    return false;
  tm->tm_year -= 1900;
  tm->tm_mon -= 1;
  p += consumed;
  if (*p++ != ' ') return false;
  size_t n = strcspn(p, " \n");
  if (n == 0 || n >= zone_size) return false;
  memcpy(zone, p, n);
  zone[n] = 0;
  return true;
}

bool same_fields(const struct tm &a, const struct tm &b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// An elapse as systemd-analyze prints it: its local time, followed by the
// same instant "(in UTC)" wherever the zone is not UTC itself. systemd
// leaves that line out only in a zone whose offset is 0 all year (UTC, GMT0,
// Atlantic/Reykjavik: its "GMT" is UTC by another name); then the local
// fields are UTC's, which the zone's own offset at that instant confirms.
bool elapse_instant(const char *elapse, const char *in_utc, time_t *at) {
  struct tm tm;
  char zone[16];
  if (in_utc) {
    if (!parse_stamp(in_utc, &tm, zone, sizeof zone) || strcmp(zone, "UTC") != 0) return false;
    *at = timegm(&tm);
    return true;
  }
  if (!parse_stamp(elapse, &tm, zone, sizeof zone)) return false;
  const time_t t = timegm(&tm);
  struct tm local;
  if (!platform_localtime(t, &local) || local.tm_gmtoff != 0 || !same_fields(local, tm)) return false;
  *at = t;
  return true;
}

// The next line after `p`, or null.
const char *next_line(const char *p) {
  // After a final newline this gives an empty string, not null, so loops over an answer must cope
  // with one empty last line.
  const char *nl = strchr(p, '\n');
  return nl ? nl + 1 : nullptr;
}

// The value after "LABEL: " on a line of systemd-analyze's, the label
// trimmed; null when the line has none.
const char *value_after_label(const char *line, const char *label) {
  while (*line == ' ') line++;
  size_t n = strlen(label);
  if (strncmp(line, label, n) != 0 || strncmp(line + n, ": ", 2) != 0) return nullptr;
  // The value is not cut off at the line's end: it points into the answer, so callers compare
  // prefixes or stop at the newline.
  return line + n + 2;
}

bool is_elapse_label(const char *line) {
  while (*line == ' ') line++;
  return strncmp(line, "Next elapse: ", 13) == 0 || strncmp(line, "Iter. #", 7) == 0;
}

// The text after the first ": " of a line.
const char *after_colon(const char *line) {
  // The blank matters: the colons in a time such as 05:00:00 have none after them, so the label's
  // colon is the one found.
  const char *c = strstr(line, ": ");
  return c ? c + 2 : nullptr;
}

}  // namespace

// A min_up alone does not count, as it only limits sleeps that something else asks for.
bool schedule_configured(const ScheduleSettings &s) {
  return s.wake_count > 0 || s.sleep_count > 0 || s.stay_up.text[0];
}

void evaluator_fault_text(const EvaluatorFault &fault, char *text, size_t size) {
  const PlatformRunEnd &e = fault.end;
  switch (e.how) {
    case RunEnd::NotStarted:
      snprintf(text, size, "%s: could not be run: %s (%s)", SYSTEMD_ANALYZE, strerror(e.value),
               diag_errno_name(e.value).text);
      return;
    case RunEnd::TimedOut:
      snprintf(text, size, "%s: gave no answer within %d s and was killed", SYSTEMD_ANALYZE,
               (e.value + 999) / 1000);
      return;
    case RunEnd::Signalled:
      snprintf(text, size, "%s: ended by signal %d (%s)", SYSTEMD_ANALYZE, e.value, strsignal(e.value));
      return;
    case RunEnd::Exited:
      if (e.value == 0)
        snprintf(text, size, "%s: gave an answer that cannot be read", SYSTEMD_ANALYZE);
      else
        snprintf(text, size, "%s: exited with status %d and no answer", SYSTEMD_ANALYZE, e.value);
      return;
  }
}

namespace {

// One run of the evaluator: its exit code when it ran to the end and the
// answer is to be read (0) or is systemd's refusal (1: the expression is
// not taken, said on its standard error); -1 and *fault otherwise.
int evaluate(const char *const argv[], char *answer, size_t size, EvaluatorFault *fault) {
  *fault = {};
  int code = platform_run(SYSTEMD_ANALYZE, argv, answer, size, false, SCHEDULE_EVALUATOR_LIMIT_MS, &fault->end);
  if (fault->end.how != RunEnd::Exited || code < 0 || code > 1 || (code == 1 && answer[0])) return -1;
  return code;
}

}  // namespace

CalendarAnswer calendar_first_at_or_after(const char *expression, time_t from) {
  CalendarAnswer r = {};
  r.outcome = CalendarOutcome::Failed;
  char base[48];
  snprintf(base, sizeof base, "--base-time=@%lld", (long long)from - 1);
  const char *argv[] = {"systemd-analyze", "calendar", ITERATIONS, base, "--", expression, nullptr};
  static char answer[ANSWER_SIZE];
  const int code = evaluate(argv, answer, sizeof answer, &r.fault);
  if (code < 0) return r;
  if (code == 1) {
    r.outcome = CalendarOutcome::Rejected;
    return r;
  }
  for (const char *line = answer; line; line = next_line(line)) {
    if (const char *form = value_after_label(line, "Normalized form")) {
      size_t n = strcspn(form, "\n");
      if (n >= sizeof r.normalized) return r;
      memcpy(r.normalized, form, n);
      r.normalized[n] = 0;
      continue;
    }
    if (const char *next = value_after_label(line, "Next elapse"); next && strncmp(next, "never", 5) == 0) {
      r.outcome = r.normalized[0] ? CalendarOutcome::Never : CalendarOutcome::Failed;
      return r;
    }
    if (!is_elapse_label(line)) continue;
    const char *following = next_line(line);
    const char *in_utc = following ? value_after_label(following, "(in UTC)") : nullptr;
    time_t t;
    if (!elapse_instant(after_colon(line), in_utc, &t)) return r;
    if (t >= from && r.normalized[0]) {
      r.outcome = CalendarOutcome::Elapse;
      r.at = t;
      r.fault = {};
      return r;
    }
  }
  return r;
}

SpanAnswer timespan_seconds(const char *span) {
  SpanAnswer r = {};
  r.outcome = SpanOutcome::Failed;
  const char *argv[] = {"systemd-analyze", "timespan", "--", span, nullptr};
  char answer[512];
  const int code = evaluate(argv, answer, sizeof answer, &r.fault);
  if (code < 0) return r;
  if (code == 1) {
    r.outcome = SpanOutcome::Rejected;
    return r;
  }
  // "Original: 10min", then the microseconds ("μs: 600000000"), then "Human:".
  for (const char *line = answer; line; line = next_line(line)) {
    const char *v = after_colon(line);
    if (!v || strncmp(line, "Original", 8) == 0) continue;
    if (!(*v >= '0' && *v <= '9')) break;
    char *end = nullptr;
    errno = 0;
    const unsigned long long us = strtoull(v, &end, 10);
    if (errno != 0 || !(*end == '\n' || *end == 0)) break;
    // systemd's infinity is the largest value its microseconds hold.
    if (us == ~0ULL) {
      r.outcome = SpanOutcome::Infinite;
      return r;
    }
    r.outcome = SpanOutcome::Seconds;
    // Rounded up: a span is a time to wait at least.
    r.seconds = (long long)(us / 1000000 + (us % 1000000 != 0));
    return r;
  }
  return r;
}

ScheduleWake schedule_next_wake(const ScheduleSettings &settings, time_t request,
                                int power_off_delay_s, CalendarAnswer *answers) {
  ScheduleWake best = {WakeOutcome::NoWake, 0, 0, {}};
  if (settings.wake_count == 0) return best;
  best.outcome = WakeOutcome::Never;
  time_t earliest = request + power_off_delay_s + SCHEDULE_WAKE_MARGIN_S;
  for (int k = 0; k < settings.wake_count; k++) {
    const ScheduleText &e = settings.wake_at[k];
    const CalendarAnswer c = calendar_first_at_or_after(e.text, earliest);
    if (answers) answers[k] = c;
    if (c.outcome == CalendarOutcome::Rejected) return {WakeOutcome::Rejected, 0, e.line, {}};
    if (c.outcome == CalendarOutcome::Failed) return {WakeOutcome::Failed, 0, e.line, c.fault};
    if (c.outcome == CalendarOutcome::Never) continue;
    if (best.outcome == WakeOutcome::Never || c.at < best.at) best = {WakeOutcome::Found, c.at, e.line, {}};
  }
  if (best.outcome == WakeOutcome::Found && best.at - request > RTC_WAKE_LIMIT_S)
    best.outcome = WakeOutcome::TooFar;
  return best;
}

bool schedule_next_sleep(const ScheduleSettings &settings, const ScheduleSpans &spans, time_t now,
                         long long uptime_s, time_t *at) {
  time_t boot = now - time_t(uptime_s);
  time_t not_before = boot + time_t(spans.min_up_s);
  bool found = false;
  time_t best = 0;
  if (spans.stay_up_s >= 0) {
    best = boot + time_t(spans.stay_up_s);
    // A stay_up that has run out fires at once (the timer's OnBootSec= in
    // the past).
    if (best < now) best = now;
    found = true;
  }
  for (int k = 0; k < settings.sleep_count; k++) {
    const CalendarAnswer c = calendar_first_at_or_after(settings.sleep_at[k].text, now + 1);
    if (c.outcome != CalendarOutcome::Elapse) continue;
    if (!found || c.at < best) best = c.at;
    found = true;
  }
  if (!found) return false;
  *at = best < not_before ? not_before : best;
  return true;
}

namespace {

Status span_error(const char *path, int line, const char *name, const char *what) {
  diag_sayf("%s:%d: %s: %s", path, line, name, what);
  return Status::Failed;
}

Status evaluator_error(const char *path, const EvaluatorFault &fault) {
  char text[160];
  evaluator_fault_text(fault, text, sizeof text);
  diag_sayf("%s; the schedule of %s cannot be checked without it: the Pi stays up", text, path);
  return Status::Failed;
}

// A span's fault, or Ok with its seconds.
Status checked_span(const char *path, const ScheduleText &field, const char *name, const char *text,
                    const char *example, long long *seconds) {
  const SpanAnswer a = timespan_seconds(text);
  char what[SCHEDULE_TEXT_MAX + 96];
  switch (a.outcome) {
    case SpanOutcome::Seconds: *seconds = a.seconds; return Status::Ok;
    case SpanOutcome::Failed: return evaluator_error(path, a.fault);
    case SpanOutcome::Infinite:
      snprintf(what, sizeof what, "%s is not a finite time span (such as %s)", text, example);
      break;
    case SpanOutcome::Rejected:
      snprintf(what, sizeof what, "not a time span systemd takes (such as %s)", example);
      break;
  }
  return span_error(path, field.line, name, what);
}

// What the check lets through but a user would not mean: a sleep_at that
// never comes again, or one at the very time of a wake_at (the sleep it
// starts then takes that time's next elapse as its wake), from the
// evaluator's answers the check was given for each.
void warn_about_sleeps(const char *path, const ScheduleSettings &s, const CalendarAnswer *sleeps,
                       const CalendarAnswer *wakes) {
  for (int k = 0; k < s.sleep_count; k++) {
    const ScheduleText &e = s.sleep_at[k];
    const CalendarAnswer &c = sleeps[k];
    if (c.outcome == CalendarOutcome::Never)
      diag_sayf("%s:%d: sleep_at: never elapses again: it puts the Pi to sleep no more", path, e.line);
    if (!c.normalized[0]) continue;
    for (int w = 0; w < s.wake_count; w++) {
      if (strcmp(c.normalized, wakes[w].normalized) != 0) continue;
      diag_sayf("%s:%d: sleep_at: the same time as the wake_at on line %d (%s): the sleep it starts then "
                "wakes only at that time's next elapse",
                path, e.line, s.wake_at[w].line, c.normalized);
      break;
    }
  }
}

}  // namespace

namespace {

Status energy_check(const char *path, const ScheduleSettings &s, int low_battery_cv, EnergySettings *e) {
  *e = {};
  const EnergyGiven &g = s.energy;
  char what[160], a[16], b[16], c[16];
  e->reserve_cv = g.reserve.value;
  e->recover_cv = g.recover.value;
  e->surplus_cv = g.surplus.value;
  e->surplus_solar_ca = g.surplus_solar.value;
  if (e->reserve_cv) {
    if (!e->recover_cv)
      return span_error(path, g.reserve.line, "reserve_volts",
                        "needs recover_volts, the battery voltage that wakes the Pi again");
    // Below NUT's low battery the Pi is shut down before the reserve could
    // act; a recovery at or below the reserve would wake it to go straight
    // back to sleep.
    if (e->reserve_cv <= low_battery_cv) {
      snprintf(what, sizeof what, "%s is at or below low_battery_volts=%s (the Pi is shut down first)",
               hundredths_text(e->reserve_cv, a, sizeof a), hundredths_text(low_battery_cv, b, sizeof b));
      return span_error(path, g.reserve.line, "reserve_volts", what);
    }
    if (e->recover_cv <= e->reserve_cv) {
      snprintf(what, sizeof what, "%s is not above reserve_volts=%s (the Pi would wake to a reserve battery)",
               hundredths_text(e->recover_cv, a, sizeof a), hundredths_text(e->reserve_cv, b, sizeof b));
      return span_error(path, g.recover.line, "recover_volts", what);
    }
  } else if (e->recover_cv) {
    return span_error(path, g.recover.line, "recover_volts", "given without reserve_volts");
  }
  if (e->surplus_cv) {
    if (!g.surplus_solar.line)
      return span_error(path, g.surplus.line, "surplus_volts",
                        "needs surplus_solar_amps, the panel current that makes a surplus");
    const int floor = e->reserve_cv ? e->recover_cv : low_battery_cv;
    if (e->surplus_cv <= floor) {
      snprintf(what, sizeof what, "%s is not above %s=%s", hundredths_text(e->surplus_cv, c, sizeof c),
               e->reserve_cv ? "recover_volts" : "low_battery_volts", hundredths_text(floor, b, sizeof b));
      return span_error(path, g.surplus.line, "surplus_volts", what);
    }
    const char *max_up = g.surplus_max_up.text[0] ? g.surplus_max_up.text : SCHEDULE_SURPLUS_MAX_UP_DEFAULT;
    if (failed(checked_span(path, g.surplus_max_up, "surplus_max_up", max_up, "2h", &e->surplus_max_up_s)))
      return Status::Failed;
  } else {
    if (g.surplus_solar.line)
      return span_error(path, g.surplus_solar.line, "surplus_solar_amps", "given without surplus_volts");
    if (g.surplus_max_up.line)
      return span_error(path, g.surplus_max_up.line, "surplus_max_up", "given without surplus_volts");
  }
  return Status::Ok;
}

}  // namespace

const char *hundredths_text(int value, char *text, size_t size) {
  snprintf(text, size, "%d.%02d", value / 100, value % 100);
  return text;
}

int schedule_recover_cv(const ScheduleSettings &s) {
  const EnergyGiven &g = s.energy;
  return g.reserve.value > 0 && g.recover.value > g.reserve.value ? g.recover.value : 0;
}

Status schedule_check(const char *path, const ScheduleSettings &s, time_t now,
                      int power_off_delay_s, int low_battery_cv, ScheduleSpans *spans) {
  char what[2 * SCHEDULE_TEXT_MAX + 160];
  spans->stay_up_s = -1;
  if (failed(energy_check(path, s, low_battery_cv, &spans->energy))) return Status::Failed;
  const char *min_up = s.min_up.text[0] ? s.min_up.text : SCHEDULE_MIN_UP_DEFAULT;
  if (failed(checked_span(path, s.min_up, "min_up", min_up, "5min", &spans->min_up_s))) return Status::Failed;
  if (spans->min_up_s < SCHEDULE_MIN_UP_FLOOR_S) {
    snprintf(what, sizeof what, "%s is shorter than the least allowed, %d s: time to log in and stop the schedule",
             min_up, SCHEDULE_MIN_UP_FLOOR_S);
    return span_error(path, s.min_up.line, "min_up", what);
  }
  if (s.stay_up.text[0]) {
    if (failed(checked_span(path, s.stay_up, "stay_up", s.stay_up.text, "10min", &spans->stay_up_s)))
      return Status::Failed;
    if (spans->stay_up_s < spans->min_up_s) {
      snprintf(what, sizeof what, "%s is shorter than the minimum time up, min_up=%s", s.stay_up.text, min_up);
      return span_error(path, s.stay_up.line, "stay_up", what);
    }
  }
  CalendarAnswer sleeps[SCHEDULE_MAX_EXPRESSIONS], wakes[SCHEDULE_MAX_EXPRESSIONS];
  for (int k = 0; k < s.sleep_count; k++) {
    const CalendarAnswer &c = sleeps[k] = calendar_first_at_or_after(s.sleep_at[k].text, now);
    if (c.outcome == CalendarOutcome::Rejected)
      return span_error(path, s.sleep_at[k].line, "sleep_at", "not a calendar expression systemd takes");
    if (c.outcome == CalendarOutcome::Failed) return evaluator_error(path, c.fault);
  }
  if ((s.sleep_count > 0 || s.stay_up.text[0]) && s.wake_count == 0)
    return span_error(path, s.sleep_count ? s.sleep_at[0].line : s.stay_up.line,
                      s.sleep_count ? "sleep_at" : "stay_up",
                      "a schedule that sleeps needs a wake_at to wake again");
  ScheduleWake w = schedule_next_wake(s, now, power_off_delay_s, wakes);
  switch (w.outcome) {
    case WakeOutcome::Found:
    case WakeOutcome::NoWake: warn_about_sleeps(path, s, sleeps, wakes); return Status::Ok;
    case WakeOutcome::Rejected:
      return span_error(path, w.line, "wake_at", "not a calendar expression systemd takes");
    case WakeOutcome::Failed: return evaluator_error(path, w.fault);
    case WakeOutcome::Never:
      return span_error(path, s.wake_at[0].line, "wake_at", "never elapses again");
    case WakeOutcome::TooFar: {
      struct tm tm;
      gmtime_r(&w.at, &tm);
      snprintf(what, sizeof what,
               "the next wake, %04d-%02d-%02d %02d:%02d:%02d UTC, lies beyond the RTC alarm's reach of 364 days",
               tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      return span_error(path, w.line, "wake_at", what);
    }
  }
  return Status::Ok;
}

Status schedule_arm_wake(time_t wake, int solar_wake_cv, int battery_wake_cv, ScheduleArmed *armed) {
  *armed = {};
  // A bootloader or another device would take the commands as something
  // else: nothing goes out before the signature is seen.
  Status status = board_check_application();
  uint8_t trim = 0;
  if (succeeded(status)) status = board_read(REG_RTC_TRIM, 1, &trim, BoardMode::Application);
  // PWRFAIL and its stamps stay for the user to see, as with
  // -set_wake_up_sources.
  if (succeeded(status)) status = rtc_set_from_system(trim, false, false);
  // In the RTC's frame: the offset it has just been set in, kept through any
  // daylight-saving change before the wake.
  if (succeeded(status)) status = rtc_alarm_request_at(wake, &armed->alarm);
  if (succeeded(status)) status = status_of(rtc_program_alarm(armed->alarm));
  if (failed(status)) return status;

  const float solar = float(solar_wake_cv / 100.0), battery = float(battery_wake_cv / 100.0);
  const int32_t solar_raw = value_to_raw(solar, SCALE_SOLAR_V);
  const int32_t battery_raw = value_to_raw(battery, SCALE_BATTERY_V);
  board_exchange_begin();
  uint8_t sources = 0;
  status = board_read(REG_WAKE_SOURCES, 1, &sources, BoardMode::Application);
  int flags = (sources & ~(WAKE_RTC | WAKE_SOLAR | WAKE_BATTERY)) | WAKE_RTC;
  if (succeeded(status) && solar_wake_cv > 0) {
    flags |= WAKE_SOLAR;
    status |= board_command_16bit(CMD_SET_SOLAR_WAKE, solar_raw);
  }
  if (succeeded(status) && battery_wake_cv > 0) {
    flags |= WAKE_BATTERY;
    status |= board_command_16bit(CMD_SET_BATTERY_WAKE, battery_raw);
  }
  if (succeeded(status)) status = board_command_8bit(CMD_SET_WAKE_SOURCES, flags);
  board_exchange_end();
  if (failed(status)) return status;

  // Read back: what the board and the RTC hold now is what the wake needs.
  uint8_t image[REGISTER_IMAGE_SIZE];
  RtcTime &now = armed->rtc;
  status = board_read(0, REGISTER_IMAGE_SIZE, image, BoardMode::Application);
  status |= rtc_read_time(&now);
  if (failed(status)) return status;
  armed->read_back = true;
  const AlarmRequest &a = armed->alarm;
  armed->alarm_ok = now.alarm0_enabled && now.alarm_second == a.second && now.alarm_minute == a.minute &&
                    now.alarm_hour == a.hour && now.alarm_day == a.day && now.alarm_month == a.month;
  const int source_bits = WAKE_RTC | WAKE_SOLAR | WAKE_BATTERY;
  armed->signature[0] = image[REG_SIGNATURE];
  armed->signature[1] = image[REG_SIGNATURE + 1];
  armed->sources_sent = flags & source_bits;
  armed->sources_read = image[REG_WAKE_SOURCES] & source_bits;
  armed->solar_sent = solar_wake_cv > 0 ? solar_raw : -1;
  armed->battery_sent = battery_wake_cv > 0 ? battery_raw : -1;
  armed->solar_read = get_le16(image + REG_SOLAR_WAKE_V);
  armed->battery_read = get_le16(image + REG_BATTERY_WAKE_V);
  armed->sources_ok = board_signature_ok(image, BoardMode::Application) &&
                      armed->sources_read == armed->sources_sent &&
                      (armed->solar_sent < 0 || int32_t(armed->solar_read) == solar_raw) &&
                      (armed->battery_sent < 0 || int32_t(armed->battery_read) == battery_raw);
  // The set waited for the RTC's seconds to turn over only on the system
  // clock: a chip that shows itself running may still stand still.
  armed->rtc_counts = armed->alarm_ok && rtc_seconds_turn_over();
  return status_of(armed->alarm_ok && armed->sources_ok && armed->rtc_counts);
}

Status schedule_cut_power() {
  board_exchange_begin();
  Status status = board_command_8bit(CMD_SET_DELAY, SCHEDULE_CUT_DELAY_S);
  // Sent only once the delay has been accepted, so that the board does not act on an earlier one.
  if (succeeded(status)) status = board_command(CMD_SLEEP);
  board_exchange_end();
  return status;
}
