#include "cli/rtc_reports.h"

#include "board/readings.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "cli/text_reports.h"
#include "rtc/chip.h"
#include "rtc/clock_sync.h"
#include "power/wake.h"

#include <cstdio>

namespace {

// A wake-up threshold's line: its value when the board has the source on.
void threshold_line(const BoardReadings &board, Reading id, bool enabled) {
  const ReadingRow &row = reading_row(id);
  if (enabled)
    printf("%s%.*f\n", row.text_label, row.decimals, double(reading_value(board, id)));
  else
    printf("%sDisabled\n", row.text_label);
}

// -set_wake_up_sources's lines as it goes.
void show_wake_step(const WakeProgress &p) {
  switch (p.step) {
    case WakeStep::ReadFailed: (void)say_read_failed(Status::Failed); break;
    case WakeStep::ThresholdOff: printf("%s \t Disabled\n", p.source); break;
    case WakeStep::ThresholdSet: printf("%s \t %.02f\n", p.source, p.volts); break;
    case WakeStep::ThresholdNotANumber:
      printf("ERROR: %s wake-up threshold %.2f is not a number\n", p.source, p.volts);
      break;
    case WakeStep::ThresholdTooHigh:
      printf("ERROR: %s wake-up threshold %.2f V is too high; the largest accepted is %.2f V\n",
             p.source, p.volts, p.limit);
      break;
    case WakeStep::ThresholdTooLow:
      printf("ERROR: %s wake-up threshold %.2f V is too low; the smallest accepted is %.2f V\n",
             p.source, p.volts, p.limit);
      break;
    case WakeStep::RtcTooFar:
      printf("Error : Number of seconds must be less than %d\n", RTC_WAKE_LIMIT_S);
      break;
    case WakeStep::RtcFailed: puts("Error : Failed to setup alarm"); break;
    case WakeStep::RtcIn: printf("RTC \t\t %lld seconds from now\n", p.seconds); break;
    case WakeStep::RtcOff: puts("RTC \t\t Disabled"); break;
  }
}

}  // namespace

Status set_wake_up_sources_command(float solar_volts, float battery_volts, double rtc_seconds) {
  return set_wake_up_sources(solar_volts, battery_volts, rtc_seconds, show_wake_step);
}

Status set_wake_up_sources_keeping_rtc_command(float solar_volts, float battery_volts) {
  return set_wake_up_sources_keeping_rtc(solar_volts, battery_volts, show_wake_step);
}

Status rtc_set_time_from_pi_command(bool keep_alarm) {
  uint8_t trim = 0;
  Status status = say_read_failed(board_read_application(REG_RTC_TRIM, 1, &trim));
  if (failed(status)) return status;
  // The one place PWRFAIL and its stamps are cleared: the user sets the
  // time, having seen them.
  if (failed(rtc_set_from_system(trim, keep_alarm, true))) {
    puts("Error: Failed to update RTC time");
    return Status::Failed;
  }
  puts("RTC time updated");
  return Status::Ok;
}

Status rtc_copy_time_to_pi_command() {
  ClockCopyCause cause;
  if (failed(rtc_copy_to_system(&cause))) {
    if (cause == ClockCopyCause::RtcStopped) puts("Error: RTC is not running");
    puts("Error: Failed to update system time");
    return Status::Failed;
  }
  puts("System time updated from RTC");
  return Status::Ok;
}

Status read_wake_up_sources_command() {
  BoardReadings board;
  RtcTime now;
  Status status = say_read_failed(wake_up_sources_read(&board, &now));
  if (failed(status)) return status;
  // The push button always wakes the Pi; it has no bit.
  puts("Push Button \t Enabled");
  print_wake_thresholds(board);
  print_rtc_alarm_line(board, now);
  return Status::Ok;
}

void print_wake_thresholds(const BoardReadings &board) {
  threshold_line(board, Reading::SolarWakeV, board.wake_solar);
  threshold_line(board, Reading::BatteryWakeV, board.wake_battery);
}

void print_rtc_alarm_line(const BoardReadings &board, const RtcTime &rtc) {
  if (rtc.alarm0_enabled && rtc_alarm_has_fired(rtc)) rtc_say_alarm_fired(rtc, "it wakes nothing more");
  if (board.wake_rtc && rtc_alarm_armed(rtc))
    printf("RTC Alarm \t Enabled, mm:dd:hh:mm:ss %02d:%02d:%02d:%02d:%02d\n", rtc.alarm_month,
           rtc.alarm_day, rtc.alarm_hour, rtc.alarm_minute, rtc.alarm_second);
  else
    puts("RTC Alarm \t Disabled");
}

Status rtc_status_command() {
  RtcStatus s;
  Status status = say_read_failed(rtc_status_read(&s));
  if (failed(status)) return status;
  const RtcTime &rtc = s.rtc;
  puts("Time format\tyyyy:mm:dd:hh:mm:ss");
  // A running chip whose registers hold no valid time shows none.
  const bool invalid = rtc.osc_running && !rtc.time_valid;
  if (rtc.osc_running && !invalid)
    printf("RTC Time\t%04d:%02d:%02d:%02d:%02d:%02d\n", rtc.year, rtc.month, rtc.day, rtc.hour,
           rtc.minute, rtc.second);
  else
    puts("RTC\t\tOff");
  if (invalid) rtc_time_unusable(rtc);
  // An alarm the board does not take as a wake-up source wakes nothing, and
  // nor does one that has fired.
  if (rtc.alarm0_enabled && rtc_alarm_has_fired(rtc)) rtc_say_alarm_fired(rtc, "it wakes nothing more");
  if (rtc_alarm_armed(rtc) && s.wake_rtc)
    printf("Alarm\t\t----:%02d:%02d:%02d:%02d:%02d\n", rtc.alarm_month, rtc.alarm_day,
           rtc.alarm_hour, rtc.alarm_minute, rtc.alarm_second);
  else
    puts("Alarm\t\tOff");
  return status_of(!invalid);
}
