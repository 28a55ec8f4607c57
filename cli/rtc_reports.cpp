#include "cli/rtc_reports.h"

#include "board/registers.h"
#include "board/telemetry.h"
#include "cli/text_reports.h"
#include "rtc/chip.h"
#include "rtc/clock_sync.h"

#include <cstdio>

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
