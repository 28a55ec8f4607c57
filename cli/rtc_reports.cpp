#include "cli/rtc_reports.h"

#include "board/readings.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "cli/text_reports.h"
#include "rtc/chip.h"
#include "rtc/clock_sync.h"
#include "rtc/wake.h"

#include <cstdio>

namespace {

// A wake-up threshold's line: its value when the board has the source on.
void threshold_line(FILE *out, const BoardReadings &board, Reading id, bool enabled) {
  const ReadingRow &row = reading_row(id);
  if (enabled)
    fprintf(out, "%s%.*f\n", row.text_label, row.decimals, double(reading_value(board, id)));
  else
    fprintf(out, "%sDisabled\n", row.text_label);
}

// -set_wake_up_sources's lines as it goes.
void show_wake_step(const WakeProgress &p, void *context) {
  FILE *out = static_cast<FILE *>(context);
  switch (p.step) {
    case WakeStep::ReadFailed: (void)say_read_failed(out, Status::Failed); break;
    case WakeStep::ThresholdOff: fprintf(out, "%s \t Disabled\n", p.source); break;
    case WakeStep::ThresholdSet: fprintf(out, "%s \t %.02f\n", p.source, p.volts); break;
    case WakeStep::ThresholdNotANumber:
      fprintf(out, "ERROR: %s wake-up threshold %.2f is not a number\n", p.source, p.volts);
      break;
    case WakeStep::ThresholdTooHigh:
      fprintf(out, "ERROR: %s wake-up threshold %.2f V is too high; the largest accepted is %.2f V\n",
              p.source, p.volts, p.limit);
      break;
    case WakeStep::ThresholdTooLow:
      fprintf(out, "ERROR: %s wake-up threshold %.2f V is too low; the smallest accepted is %.2f V\n",
              p.source, p.volts, p.limit);
      break;
    case WakeStep::RtcTooFar:
      fprintf(out, "Error : Number of seconds must be less than %d\n", RTC_WAKE_LIMIT_S);
      break;
    case WakeStep::RtcFailed: fputs("Error : Failed to setup alarm\n", out); break;
    case WakeStep::RtcIn: fprintf(out, "RTC \t\t %lld seconds from now\n", p.seconds); break;
    case WakeStep::RtcOff: fputs("RTC \t\t Disabled\n", out); break;
  }
}

}  // namespace

Status set_wake_up_sources_command(float solar_volts, float battery_volts, double rtc_seconds, FILE *out) {
  return set_wake_up_sources(solar_volts, battery_volts, rtc_seconds, {show_wake_step, out});
}

Status set_wake_up_sources_keeping_rtc_command(float solar_volts, float battery_volts, FILE *out) {
  return set_wake_up_sources_keeping_rtc(solar_volts, battery_volts, {show_wake_step, out});
}

Status rtc_set_time_from_pi_command(bool keep_alarm, FILE *out) {
  uint8_t trim = 0;
  Status status = say_read_failed(out, board_read_application(REG_RTC_TRIM, 1, &trim));
  if (failed(status)) return status;
  // The one place PWRFAIL and its stamps are cleared: the user sets the
  // time, having seen them.
  if (failed(rtc_set_from_system(trim, keep_alarm, true))) {
    fputs("Error: Failed to update RTC time\n", out);
    return Status::Failed;
  }
  fputs("RTC time updated\n", out);
  return Status::Ok;
}

Status rtc_copy_time_to_pi_command(FILE *out) {
  ClockCopyCause cause;
  if (failed(rtc_copy_to_system(&cause, out))) {
    if (cause == ClockCopyCause::RtcStopped) fputs("Error: RTC is not running\n", out);
    fputs("Error: Failed to update system time\n", out);
    return Status::Failed;
  }
  fputs("System time updated from RTC\n", out);
  return Status::Ok;
}

Status read_wake_up_sources_command(FILE *out) {
  BoardReadings board;
  RtcTime now;
  Status status = say_read_failed(out, wake_up_sources_read(&board, &now));
  if (failed(status)) return status;
  // The push button always wakes the Pi; it has no bit.
  fputs("Push Button \t Enabled\n", out);
  print_wake_thresholds(out, board);
  print_rtc_alarm_line(out, board, now);
  return Status::Ok;
}

void print_wake_thresholds(FILE *out, const BoardReadings &board) {
  threshold_line(out, board, Reading::SolarWakeV, board.wake_solar);
  threshold_line(out, board, Reading::BatteryWakeV, board.wake_battery);
}

void print_rtc_alarm_line(FILE *out, const BoardReadings &board, const RtcTime &rtc) {
  if (rtc.alarm0_enabled && rtc_alarm_has_fired(rtc)) rtc_say_alarm_fired(rtc, "it wakes nothing more");
  if (board.wake_rtc && rtc_alarm_armed(rtc))
    fprintf(out, "RTC Alarm \t Enabled, mm:dd:hh:mm:ss %02d:%02d:%02d:%02d:%02d\n", rtc.alarm_month,
            rtc.alarm_day, rtc.alarm_hour, rtc.alarm_minute, rtc.alarm_second);
  else
    fputs("RTC Alarm \t Disabled\n", out);
}

Status rtc_status_command(FILE *out) {
  RtcStatus s;
  Status status = say_read_failed(out, rtc_status_read(&s));
  if (failed(status)) return status;
  const RtcTime &rtc = s.rtc;
  fputs("Time format\tyyyy:mm:dd:hh:mm:ss\n", out);
  // A running chip whose registers hold no valid time shows none.
  const bool invalid = rtc.osc_running && !rtc.time_valid;
  if (rtc.osc_running && !invalid)
    fprintf(out, "RTC Time\t%04d:%02d:%02d:%02d:%02d:%02d\n", rtc.year, rtc.month, rtc.day, rtc.hour,
            rtc.minute, rtc.second);
  else
    fputs("RTC\t\tOff\n", out);
  if (invalid) rtc_time_unusable(rtc);
  // An alarm the board does not take as a wake-up source wakes nothing, and
  // nor does one that has fired.
  if (rtc.alarm0_enabled && rtc_alarm_has_fired(rtc)) rtc_say_alarm_fired(rtc, "it wakes nothing more");
  if (rtc_alarm_armed(rtc) && s.wake_rtc)
    fprintf(out, "Alarm\t\t----:%02d:%02d:%02d:%02d:%02d\n", rtc.alarm_month, rtc.alarm_day,
            rtc.alarm_hour, rtc.alarm_minute, rtc.alarm_second);
  else
    fputs("Alarm\t\tOff\n", out);
  return status_of(!invalid);
}
