#include "rtc/clock_sync.h"

#include "board/link.h"
#include "board/registers.h"
#include "board/readings.h"
#include "bus/bus.h"
#include "bus/diagnostics.h"
#include "platform/platform.h"
#include "rtc/chip.h"
#include "rtc/frame.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// OSCRUN clears about 32 oscillator cycles (1 ms) after ST is cleared.
constexpr int STOP_POLLS = 100;
constexpr unsigned STOP_POLL_US = 10000;

// Setting the RTC stops its oscillator and waits for the stop, and reading
// it for the system clock wants it running: a second run's set restarting
// the oscillator under the first's wait (which then never sees the stop), or
// stopping it under a copy, fails the other. Runs take turns. A set with its
// waits (the system clock's next second, the stop) lasts a little over two
// seconds at most; a run that cannot take its turn fails, so twenty seconds
// of tries outlast eight ahead.
const char *const RTC_SEQUENCE_LOCK = "tarnlet_rtc";
constexpr int RTC_SEQUENCE_ATTEMPTS = 2000;

// Waits for OSCRUN to clear; true when it did, with the RTCWKDAY byte of the
// read that showed it. A failed read counts as still running.
bool wait_for_stop(Status *status, int *wkday) {
  for (int i = 0; i < STOP_POLLS; i++) {
    int value = 0;
    Status read = rtc_read_register(RTCWKDAY, &value);
    *status |= read;
    if (succeeded(read) && (value & OSCRUN) == 0) {
      *wkday = value;
      return true;
    }
    platform_usleep(STOP_POLL_US);
  }
  return false;
}

// The write that sets ST again ends every setting: a chip left stopped
// keeps no time and fires no alarm, so a write lost to a NACK or a stretched
// clock (a busy bus, noise) is tried again, a few milliseconds apart.
constexpr int START_TRIES = 5;
constexpr unsigned START_PAUSE_US = 2000;

// Writes `rtcsec` (ST set) into RTCSEC, trying START_TRIES times; says on
// standard error when every try failed.
Status start_oscillator(int rtcsec) {
  Status status = Status::Failed;
  for (int i = 0; i < START_TRIES && failed(status); i++) {
    if (i > 0) platform_usleep(START_PAUSE_US);
    status = rtc_write_register(RTCSEC, rtcsec);
  }
  if (failed(status))
    diag_sayf("the RTC's oscillator could not be started again (%d writes of ST failed): the RTC "
              "is stopped, keeps no time and its alarm wakes nothing (run -rtc_set_time_from_pi "
              "again)",
              START_TRIES);
  return status;
}

// The local time of `t` in *local when the RTC can hold it (the years
// RTC_YEAR_FIRST to RTC_YEAR_LAST); otherwise says why on standard error,
// and `what_follows`.
bool rtc_can_hold(time_t t, struct tm *local, const char *what_follows) {
  if (!platform_localtime(t, local)) {
    diag_sayf("the system clock's time %lld has no local time: %s", (long long)t, what_follows);
    return false;
  }
  const int year = local->tm_year + 1900;
  if (year >= RTC_YEAR_FIRST && year <= RTC_YEAR_LAST) return true;
  char text[64];
  if (strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", local) == 0) snprintf(text, sizeof text, "%d", year);
  diag_sayf("the system clock's local time %s lies outside the years %d to %d that the RTC holds "
            "(RTCYEAR 00 to 99): %s",
            text, RTC_YEAR_FIRST, RTC_YEAR_LAST, what_follows);
  return false;
}

// The chip's seconds tick within a second of any moment; the limit leaves
// room for a busy bus.
constexpr int64_t TICK_WAIT_LIMIT_US = 1200000;
// Short enough to see the tick within a few milliseconds, long enough to
// leave the bus to others between the reads and keep them to a few hundred.
constexpr unsigned TICK_POLL_US = 1000;

// How a watch of the chip's seconds ended.
enum class SecondsWatch { Changed, Unread, Stood };
// Where each pause falls in a watch: before each read, or after it.
enum class PollPause { BeforeRead, AfterRead };

// Reads RTCSEC, each read its own transaction and `poll_us` apart, until its
// seconds differ from those of `first` (a byte of RTCSEC as read): the chip
// has begun a new second. Gives up at a failed read or after
// TICK_WAIT_LIMIT_US (a chip that does not count); *last is the last byte read.
SecondsWatch watch_rtc_seconds(int first, unsigned poll_us, PollPause pause, int *last) {
  *last = first;
  const int64_t start = platform_monotonic_us();
  while (platform_monotonic_us() - start < TICK_WAIT_LIMIT_US) {
    if (pause == PollPause::BeforeRead) platform_usleep(poll_us);
    if (failed(rtc_read_register(RTCSEC, last))) return SecondsWatch::Unread;
    if ((*last & 0x7F) != (first & 0x7F)) return SecondsWatch::Changed;
    if (pause == PollPause::AfterRead) platform_usleep(poll_us);
  }
  return SecondsWatch::Stood;
}

// Far enough apart to keep the check to about a hundred reads; it only has
// to see the seconds change, not when.
constexpr unsigned COUNT_POLL_US = 10000;

}  // namespace

bool rtc_seconds_turn_over() {
  int first = 0, value = 0;
  const SecondsWatch watch = failed(rtc_read_register(RTCSEC, &first))
                                 ? SecondsWatch::Unread
                                 : watch_rtc_seconds(first, COUNT_POLL_US, PollPause::BeforeRead, &value);
  if (watch == SecondsWatch::Changed) return true;
  if (watch == SecondsWatch::Unread) {
    diag_say("the RTC did not answer while its seconds were watched: its alarm may not come");
    return false;
  }
  diag_sayf("the RTC's seconds stood at %02d for %lld ms (RTCSEC %02x): it does not count, and "
            "its alarm would never come",
            bcd_decode(value & 0x7F), (long long)(TICK_WAIT_LIMIT_US / 1000), unsigned(value));
  return false;
}

namespace {

// Sleeps until the system clock begins its next second (at once when it
// stands at the very start of one).
void wait_for_system_second() {
  int64_t into = platform_time_us() % 1000000;
  if (into < 0) into += 1000000;
  if (into > 0) platform_usleep(unsigned(1000000 - into));
}

// The RTC's time, or a failure and its *cause; a stopped chip holds a stale
// time, and one whose registers hold no valid time is not used either.
Status read_running_time(RtcTime *rtc, ClockCopyCause *cause) {
  Status status = rtc_read_time(rtc);
  if (failed(status)) {
    *cause = ClockCopyCause::RtcUnread;
    return status;
  }
  if (rtc_say_if_stopped(*rtc)) {
    *cause = ClockCopyCause::RtcStopped;
    return Status::Failed;
  }
  if (rtc_time_unusable(*rtc)) {
    *cause = ClockCopyCause::TimeInvalid;
    return Status::Failed;
  }
  return Status::Ok;
}

// The earliest time the clock is ever set to from the RTC: no board of this
// kind holds a true time before it, while a chip that lost its battery
// counts from 2000-01-01. 2024-01-01 00:00:00 UTC.
constexpr time_t CLOCK_FLOOR = 1704067200;

void print_utc(char (&text)[32], time_t t) {
  struct tm tm;
  if (gmtime_r(&t, &tm))
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  else
    snprintf(text, sizeof text, "%lld", (long long)t);
}

// The floor for `utc`, and where it comes from: the fixed one, or the time
// systemd last saved the clock (its stamp file's modification time) when
// that is later.
bool below_floor(time_t utc) {
  time_t floor = CLOCK_FLOOR;
  const char *source = nullptr;
  struct stat st;
  const char *stamp = platform_timesync_clock_path();
  if (stamp && stat(stamp, &st) == 0 && st.st_mtime > floor) {
    floor = st.st_mtime;
    source = stamp;
  }
  if (utc >= floor) return false;
  char rtc_text[32], floor_text[32];
  print_utc(rtc_text, utc);
  print_utc(floor_text, floor);
  if (source)
    diag_sayf("the RTC's time %s lies before %s, the time saved in %s: the system clock is "
              "left as it is (set the RTC with -rtc_set_time_from_pi once the clock is right)",
              rtc_text, floor_text, source);
  else
    diag_sayf("the RTC's time %s lies before %s: it has lost its time, and the system clock "
              "is left as it is (set the RTC with -rtc_set_time_from_pi once the clock is right)",
              rtc_text, floor_text);
  return true;
}

}  // namespace

bool rtc_alarm_has_fired(const RtcTime &rtc) {
  if (!rtc.alarm0_flag) return false;
  // The alarm has no year: it stands for the one of its dates nearest the
  // RTC's time, which lies behind when the flag has come up (an alarm
  // shortly after New Year seen just before it is still to come).
  const long long now = rtc_civil_seconds(rtc);
  long long nearest = 0;
  bool first = true;
  for (int year = rtc.year - 1; year <= rtc.year + 1; year++) {
    const long long t = rtc_alarm_civil_seconds(rtc, year);
    if (first || llabs(t - now) < llabs(nearest - now)) nearest = t;
    first = false;
  }
  return nearest <= now;
}

void rtc_say_alarm_fired(const RtcTime &rtc, const char *what_now) {
  diag_sayf("the RTC alarm ----:%02d:%02d:%02d:%02d:%02d has already fired (%s)",
            rtc.alarm_month, rtc.alarm_day, rtc.alarm_hour, rtc.alarm_minute, rtc.alarm_second,
            what_now);
}

bool rtc_alarm_armed(const RtcTime &rtc) { return rtc.alarm0_enabled && !rtc_alarm_has_fired(rtc); }

Status rtc_alarms_off() {
  int control = 0;
  Status status = rtc_read_register(CONTROL, &control);
  // Without a value read there is nothing to write back.
  if (succeeded(status)) status |= rtc_write_register(CONTROL, control & ~(ALM1EN | ALM0EN));
  status |= rtc_write_register(ALM0WKDAY, 0x00);
  return status;
}

namespace {

// Under --keep-alarm, an alarm whose flag is up has already fired (the flag
// keeps the chip's alarm output active): it is switched off, not kept. An
// alarm whose time still lies ahead stays as it is.
bool alarm_fired(const RtcTime &rtc) { return rtc.alarm0_enabled && rtc_alarm_has_fired(rtc); }

// An alarm kept while the RTC moves to another frame (a daylight-saving
// change since it was last set) moves with it by `delta` seconds, so that it
// still comes at the instant it was set for.
Status move_alarm(const RtcTime &rtc, long delta) {
  const time_t moved = time_t(rtc_next_alarm_civil_seconds(rtc) + delta);
  struct tm m;
  if (!gmtime_r(&moved, &m)) return Status::Failed;
  const uint8_t block[6] = {
      uint8_t(bcd_encode(m.tm_sec)),
      uint8_t(bcd_encode(m.tm_min)),
      uint8_t(bcd_encode(m.tm_hour)),
      uint8_t((rtc.registers[ALM0WKDAY] & 0xF8) | (m.tm_wday + 1)),
      uint8_t(bcd_encode(m.tm_mday)),
      uint8_t(bcd_encode(m.tm_mon + 1)),
  };
  return rtc_write_block(ALM0SEC, 6, block);
}

Status set_from_system(int trim, bool keep_alarm, bool clear_power_fail) {
  // What the chip holds before it is stopped: the seconds to start it
  // again with should it never report the stop, the bits to keep.
  // Nothing is written to a chip that could not be read.
  // A time the chip cannot hold is refused before the chip is touched.
  struct tm now;
  if (!rtc_can_hold(platform_time(), &now, "the RTC is not set")) return Status::Failed;
  RtcTime before;
  Status status = rtc_read_time(&before);
  if (failed(status)) return status;
  long frame = 0;
  const bool framed = rtc_offset_recorded(&frame);
  status = rtc_write_register(RTCSEC, 0x00);
  int wkday = 0;
  if (!wait_for_stop(&status, &wkday)) {
    // A chip left stopped keeps no time and fires no alarm: it runs on with
    // the time it had (one that was stopped already stays so).
    if (before.registers[RTCSEC] & ST) (void)start_oscillator(before.registers[RTCSEC]);
    // Failed reads have said their cause already.
    if (succeeded(status))
      diag_say("the RTC's oscillator never reported its stop (OSCRUN stayed set): the RTC "
               "was not set and runs on with its old time");
    return Status::Failed;
  }

  // The seconds written and the oscillator's restart a few milliseconds
  // later then fall at the start of a second of the system clock, not
  // anywhere inside it.
  wait_for_system_second();
  // The new year may have begun during the waits.
  if (!rtc_can_hold(platform_time(), &now, "the RTC was not set and runs on with its old time")) {
    if (before.registers[RTCSEC] & ST) (void)start_oscillator(before.registers[RTCSEC]);
    return Status::Failed;
  }
  // VBATEN: without it the chip does not keep time on its battery. PWRFAIL
  // (with its stamps) is cleared by writing it 0, and kept by writing it 1.
  int wkday_bits = VBATEN;
  if (!clear_power_fail) wkday_bits |= wkday & PWRFAIL;
  const Status time_written = rtc_write_time(now, wkday_bits);
  status |= time_written;
  // Coarse trim would make the fine trim act 128 times over.
  int control = before.registers[CONTROL];
  if (keep_alarm && (control & CRSTRIM)) {
    control &= ~CRSTRIM;
    status |= rtc_write_register(CONTROL, control);
  }
  status |= rtc_write_register(OSCTRIM, trim);
  // Stopping and restarting the oscillator leaves the alarm registers and
  // CONTROL as they were.
  if (!keep_alarm) {
    status |= rtc_alarms_off();
    status |= rtc_write_register(CONTROL, 0x00);
  } else if (alarm_fired(before)) {
    rtc_say_alarm_fired(before, "switched off");
    status |= rtc_write_register(CONTROL, control & ~ALM0EN);
    status |= rtc_write_register(ALM0WKDAY, before.registers[ALM0WKDAY] & ~ALM0IF);
  } else if (framed && frame != now.tm_gmtoff && rtc_alarm_armed(before) && before.time_valid) {
    status |= move_alarm(before, now.tm_gmtoff - frame);
  }
  status |= start_oscillator(ST | bcd_encode(now.tm_sec));
  // The time block written puts the chip in this frame.
  if (succeeded(time_written)) rtc_offset_record(now.tm_gmtoff);
  return status;
}

// The date command for the RTC's reading. Without a record of the RTC's
// frame, or when the reading spelt as local time is the right instant, it
// is the plain local time; otherwise the reading with the offset the RTC
// keeps ("+0100"), so that date takes the instant the RTC stands for (after
// a change of the offset since the setting, or in the hour that a change
// repeats or skips). `utc` receives that instant.
void date_command(const RtcTime &rtc, char (&command)[96], time_t *utc) {
  long offset = 0;
  const bool recorded = rtc_offset_recorded(&offset);
  struct tm local = rtc_civil_tm(rtc);
  local.tm_isdst = -1;
  struct tm normalised = local;
  const time_t as_local = mktime(&normalised);
  // A local time that does not exist is moved by mktime (and refused by
  // date): only the offset names it.
  const bool exists = normalised.tm_hour == local.tm_hour && normalised.tm_min == local.tm_min &&
                      normalised.tm_mday == local.tm_mday;
  *utc = recorded ? time_t(rtc_civil_seconds(rtc) - offset) : as_local;
  int n = snprintf(command, sizeof command, "date -s +%%Y%%m%%d%%T -s \"%d%02d%02d %d:%d:%d", rtc.year,
                   rtc.month, rtc.day, rtc.hour, rtc.minute, rtc.second);
  if (recorded && (as_local != *utc || !exists)) {
    long a = offset < 0 ? -offset : offset;
    n += snprintf(command + n, sizeof command - size_t(n), " %c%02ld%02ld", offset < 0 ? '-' : '+',
                  a / 3600, a / 60 % 60);
  }
  snprintf(command + n, sizeof command - size_t(n), "\"");
}

Status copy_to_system(ClockCopyCause *cause, FILE *date_output) {
  // A stopped or silent chip is found by the first read, before any wait.
  // A running one is read again just after its seconds tick over, and date
  // runs at once, so the system clock starts within milliseconds of the
  // chip's second rather than anywhere up to a second behind it.
  RtcTime rtc;
  Status status = read_running_time(&rtc, cause);
  if (failed(status)) return status;
  // Whether the seconds ticked or the watch gave up, the time is read again.
  int last = 0;
  (void)watch_rtc_seconds(rtc.registers[RTCSEC], TICK_POLL_US, PollPause::AfterRead, &last);
  status = read_running_time(&rtc, cause);
  if (failed(status)) return status;
  char command[96];
  time_t utc = 0;
  date_command(rtc, command, &utc);
  if (below_floor(utc)) {
    *cause = ClockCopyCause::BeforeFloor;
    return Status::Failed;
  }
  if (platform_system(command, date_output) == 0) return Status::Ok;
  *cause = ClockCopyCause::DateFailed;
  return Status::Failed;
}

}  // namespace

Status rtc_set_from_system(int trim, bool keep_alarm, bool clear_power_fail) {
  int lock = bus_sequence_lock(RTC_SEQUENCE_LOCK, RTC_SEQUENCE_ATTEMPTS);
  Status status = set_from_system(trim, keep_alarm, clear_power_fail);
  bus_sequence_unlock(lock);
  return status;
}

Status rtc_copy_to_system(ClockCopyCause *cause, FILE *date_output) {
  *cause = ClockCopyCause::None;
  int lock = bus_sequence_lock(RTC_SEQUENCE_LOCK, RTC_SEQUENCE_ATTEMPTS);
  Status status = copy_to_system(cause, date_output);
  bus_sequence_unlock(lock);
  return status;
}

Status rtc_read_time_settled(RtcTime *time) {
  int lock = bus_sequence_lock(RTC_SEQUENCE_LOCK, RTC_SEQUENCE_ATTEMPTS);
  Status status = rtc_read_time(time);
  bus_sequence_unlock(lock);
  return status;
}

Status rtc_status_read(RtcStatus *s) {
  uint8_t sources = 0;
  // The wake-up sources byte is the board's only when its application
  // answers: a bootloader's or another device's byte would show or hide the
  // alarm at random.
  Status status = board_check_application();
  if (succeeded(status)) status = board_read(REG_WAKE_SOURCES, 1, &sources, BoardMode::Application);
  status |= rtc_read_time_settled(&s->rtc);
  if (failed(status)) return status;
  rtc_say_if_stopped(s->rtc);
  s->wake_rtc = (sources & WAKE_RTC) != 0;
  return Status::Ok;
}
