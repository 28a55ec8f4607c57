#include "rtc/clock_sync.h"

#include "board/link.h"
#include "board/registers.h"
#include "board/readings.h"
#include "bus/bus.h"
#include "platform/platform.h"
#include "rtc/chip.h"

#include <cstdio>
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
    if (read == 0 && (value & OSCRUN) == 0) {
      *wkday = value;
      return true;
    }
    platform_usleep(STOP_POLL_US);
  }
  return false;
}

// The chip's seconds tick within a second of any moment; the limit leaves
// room for a busy bus.
constexpr int64_t TICK_WAIT_LIMIT_US = 1200000;
// Short enough to see the tick within a few milliseconds, long enough to
// leave the bus to others between the reads and keep them to a few hundred.
constexpr unsigned TICK_POLL_US = 1000;

// Reads RTCSEC, each read its own transaction, until the seconds differ from
// `second`: the chip has just begun a new second. Gives up at a failed read
// or after the limit (a chip that does not count).
void wait_for_rtc_tick(int second) {
  const int64_t start = platform_monotonic_us();
  while (platform_monotonic_us() - start < TICK_WAIT_LIMIT_US) {
    int value = 0;
    if (rtc_read_register(RTCSEC, &value) != 0) return;
    if (bcd_decode(value & 0x7F) != second) return;
    platform_usleep(TICK_POLL_US);
  }
}

// Sleeps until the system clock begins its next second (at once when it
// stands at the very start of one).
void wait_for_system_second() {
  int64_t into = platform_time_us() % 1000000;
  if (into < 0) into += 1000000;
  if (into > 0) platform_usleep(unsigned(1000000 - into));
}

// The RTC's time, or a failure; a stopped chip holds a stale time.
Status read_running_time(RtcTime *rtc) {
  Status status = rtc_read_time(rtc);
  if (status != 0) return status;
  if (!rtc->osc_running) {
    puts("Error: RTC is not running");
    return 1;
  }
  return 0;
}

}  // namespace

Status rtc_alarms_off() {
  int control = 0;
  Status status = rtc_read_register(CONTROL, &control);
  // Without a value read there is nothing to write back.
  if (status == 0) status |= rtc_write_register(CONTROL, control & ~(ALM1EN | ALM0EN));
  status |= rtc_write_register(ALM0WKDAY, 0x00);
  return status;
}

namespace {

Status set_from_system(int trim, bool keep_alarm) {
  Status status = rtc_write_register(RTCSEC, 0x00);
  // Nothing more is tried on a chip the kernel drives.
  if (status != 0 && rtc_driven_by_kernel()) return status;
  int wkday = 0;
  if (!wait_for_stop(&status, &wkday)) return 1;

  // The seconds written and the oscillator's restart a few milliseconds
  // later then fall at the start of a second of the system clock, not
  // anywhere inside it.
  wait_for_system_second();
  struct tm now;
  if (!platform_localtime(platform_time(), &now)) return 1;
  // A battery-backed chip whose battery input is switched off loses its
  // time at the next power cut: VBATEN stays as the chip had it.
  status |= rtc_write_time(now, wkday & VBATEN);
  status |= rtc_write_register(OSCTRIM, trim);
  // Stopping and restarting the oscillator leaves the alarm registers and
  // CONTROL as they were.
  if (!keep_alarm) {
    status |= rtc_alarms_off();
    status |= rtc_write_register(CONTROL, 0x00);
  }
  status |= rtc_write_register(RTCSEC, ST | bcd_encode(now.tm_sec));
  return status;
}

Status copy_to_system() {
  // A stopped or silent chip is found by the first read, before any wait.
  // A running one is read again just after its seconds tick over, and date
  // runs at once, so the system clock starts within milliseconds of the
  // chip's second rather than anywhere up to a second behind it.
  RtcTime rtc;
  Status status = read_running_time(&rtc);
  if (status != 0) return status;
  wait_for_rtc_tick(rtc.second);
  status = read_running_time(&rtc);
  if (status != 0) return status;
  char command[96];
  snprintf(command, sizeof command, "date -s +%%Y%%m%%d%%T -s \"%d%02d%02d %d:%d:%d\"", rtc.year,
           rtc.month, rtc.day, rtc.hour, rtc.minute, rtc.second);
  // What date prints must come out before the lines printed after it.
  fflush(stdout);
  return platform_system(command) == 0 ? 0 : 1;
}

}  // namespace

Status rtc_set_from_system(int trim, bool keep_alarm) {
  int lock = bus_sequence_lock(RTC_SEQUENCE_LOCK, RTC_SEQUENCE_ATTEMPTS);
  Status status = set_from_system(trim, keep_alarm);
  bus_sequence_unlock(lock);
  return status;
}

Status rtc_copy_to_system() {
  int lock = bus_sequence_lock(RTC_SEQUENCE_LOCK, RTC_SEQUENCE_ATTEMPTS);
  Status status = copy_to_system();
  bus_sequence_unlock(lock);
  return status;
}

Status rtc_set_time_from_pi_command(bool keep_alarm) {
  uint8_t trim = 0;
  Status status = read_reported(REG_RTC_TRIM, 1, &trim);
  if (status != 0) return status;
  if (rtc_set_from_system(trim, keep_alarm) != 0) {
    puts("Error: Failed to update RTC time");
    return 1;
  }
  puts("RTC time updated");
  return 0;
}

Status rtc_copy_time_to_pi_command() {
  if (rtc_copy_to_system() != 0) {
    puts("Error: Failed to update system time");
    return 1;
  }
  puts("System time updated from RTC");
  return 0;
}

Status rtc_status_read(RtcStatus *s) {
  uint8_t sources = 0;
  Status status = board_read(REG_WAKE_SOURCES, 1, &sources, BoardMode::Application);
  status |= rtc_read_time(&s->rtc);
  if (status != 0) {
    puts("Error: Read Failed");
    return status;
  }
  s->wake_rtc = (sources & WAKE_RTC) != 0;
  return 0;
}

Status rtc_status_command() {
  RtcStatus s;
  Status status = rtc_status_read(&s);
  if (status != 0) return status;
  const RtcTime &rtc = s.rtc;
  puts("Time format\tyyyy:mm:dd:hh:mm:ss");
  if (rtc.osc_running)
    printf("RTC Time\t%04d:%02d:%02d:%02d:%02d:%02d\n", rtc.year, rtc.month, rtc.day, rtc.hour,
           rtc.minute, rtc.second);
  else
    puts("RTC\t\tOff");
  // An alarm the board does not take as a wake-up source wakes nothing.
  if (rtc.alarm0_enabled && s.wake_rtc)
    printf("Alarm\t\t----:%02d:%02d:%02d:%02d:%02d\n", rtc.alarm_month, rtc.alarm_day,
           rtc.alarm_hour, rtc.alarm_minute, rtc.alarm_second);
  else
    puts("Alarm\t\tOff");
  return 0;
}
