#include "cli/metrics.h"

#include "board/link.h"
#include "board/readings.h"
#include "board/telemetry.h"
#include "bus/bus.h"
#include "cli/schedule_reports.h"
#include "cli/text_reports.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"
#include "rtc/clock_sync.h"
#include "rtc/frame.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

void header(FILE *out, const char *name, const char *help) {
  fprintf(out, "# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
}

void gauge(FILE *out, const char *name, const char *help, double value, int decimals) {
  header(out, name, help);
  fprintf(out, "%s %.*f\n", name, decimals, value);
}

void flag(FILE *out, const char *name, const char *help, bool value) {
  gauge(out, name, help, value ? 1 : 0, 0);
}

// One series of a labelled metric, its header written before.
void labelled(FILE *out, const char *name, const char *label, const char *value_of_label,
              double value, int decimals) {
  fprintf(out, "%s{%s=\"%s\"} %.*f\n", name, label, value_of_label, decimals, value);
}

// A reading's series: its name, unit and help from the table of readings;
// one of a labelled family gets the family's header before its first.
void reading_gauge(FILE *out, const BoardReadings &r, Reading id) {
  const ReadingRow &row = reading_row(id);
  char name[96];
  snprintf(name, sizeof name, "%s_%s", row.metric, row.unit);
  const double value = reading_value(r, id);
  if (!row.metric_source) {
    gauge(out, name, row.help, value, row.decimals);
    return;
  }
  const bool first = int(id) == 0 || !reading_row(Reading(int(id) - 1)).metric_source ||
                     strcmp(reading_row(Reading(int(id) - 1)).metric, row.metric) != 0;
  if (first) header(out, name, row.help);
  labelled(out, name, "source", row.metric_source, value, row.decimals);
}

void board_metrics(FILE *out, const BoardReadings &r) {
  reading_gauge(out, r, Reading::BatteryV);
  reading_gauge(out, r, Reading::SolarV);
  reading_gauge(out, r, Reading::SolarA);
  reading_gauge(out, r, Reading::Current5V);
  reading_gauge(out, r, Reading::TemperatureC);
  gauge(out, "tarnlet_fan_speed_ratio", "Fan speed as a fraction of full speed (0 when off).",
        r.fan_percent / 100.0, 2);
  flag(out, "tarnlet_charger_on", "Whether the battery charger is enabled.", r.charger_on);
  reading_gauge(out, r, Reading::ChargeV);
  reading_gauge(out, r, Reading::ChargeA);

  header(out, "tarnlet_error_flag", "Error flags the board has set (1) or not (0).");
  labelled(out, "tarnlet_error_flag", "flag", "flash", r.flash_error, 0);
  labelled(out, "tarnlet_error_flag", "flag", "adc", r.adc_error, 0);

  const char *const lines[IO_LINES] = {"1", "2", "3", "4"};
  header(out, "tarnlet_io_direction_input", "Whether the IO line is an input (1) or an output (0).");
  for (int n = 0; n < IO_LINES; n++) labelled(out, "tarnlet_io_direction_input", "line", lines[n], r.io_input[n], 0);
  header(out, "tarnlet_io_output_level", "The level the IO line drives as an output.");
  for (int n = 0; n < IO_LINES; n++)
    labelled(out, "tarnlet_io_output_level", "line", lines[n], r.io_output_high[n], 0);
  header(out, "tarnlet_io_input_value", "The IO line's input value, in raw counts.");
  for (int n = 0; n < IO_LINES; n++)
    labelled(out, "tarnlet_io_input_value", "line", lines[n], r.io_value[n], 0);

  header(out, "tarnlet_wake_source_enabled", "Whether the source wakes the Pi (1) or not (0).");
  labelled(out, "tarnlet_wake_source_enabled", "source", "push_button", 1, 0);
  labelled(out, "tarnlet_wake_source_enabled", "source", "rtc", r.wake_rtc, 0);
  labelled(out, "tarnlet_wake_source_enabled", "source", "solar", r.wake_solar, 0);
  labelled(out, "tarnlet_wake_source_enabled", "source", "battery", r.wake_battery, 0);
  reading_gauge(out, r, Reading::SolarWakeV);
  reading_gauge(out, r, Reading::BatteryWakeV);

  header(out, "tarnlet_board_info", "The board's firmware, bootloader and PCB revisions.");
  fprintf(out,
          "tarnlet_board_info{firmware=\"%d.%d\",bootloader=\"%d.%d\",pcb=\"%d.%d\","
          "pcba=\"%d\",pcode=\"%u\"} 1\n",
          rev_major(r.fw_rev), rev_minor(r.fw_rev), rev_major(r.btldr_rev), rev_minor(r.btldr_rev),
          rev_major(r.pcb_rev), rev_minor(r.pcb_rev), r.pcba, r.pcode);
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
long long days_from_civil(long long y, long long m, long long d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

long long civil_seconds(long long y, long long mo, long long d, long long h, long long mi,
                        long long s) {
  return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace

long long rtc_offset_seconds(const RtcTime &rtc, const struct tm &now) {
  return civil_seconds(rtc.year, rtc.month, rtc.day, rtc.hour, rtc.minute, rtc.second) -
         civil_seconds(now.tm_year + 1900LL, now.tm_mon + 1, now.tm_mday, now.tm_hour,
                       now.tm_min, now.tm_sec);
}

Status write_metrics(FILE *text, FILE *out) {
  BoardReadings board;
  Status board_status = say_read_failed(text, board_read_readings(&board));
  // A kernel RTC driver (dtoverlay=i2c-rtc) has the chip: the kernel keeps
  // it, hwclock reads it, and tarnlet leaves it alone. That is a set-up,
  // not a failure.
  const bool kernel_rtc = bus_kernel_drives(RTC_ADDRESS);
  RtcTime rtc;
  Status rtc_status = kernel_rtc ? Status::Ok : rtc_read_time_settled(&rtc);
  struct tm now;
  const bool have_now = platform_localtime(platform_time(), &now);

  RtcStamp down = {}, up = {};
  if (!kernel_rtc && succeeded(rtc_status) && rtc.power_failed) rtc_status = rtc_read_power_fail(&down, &up);
  if (failed(rtc_status)) fprintf(stderr, "tarnlet: the RTC at 0x%02x did not answer\n", RTC_ADDRESS);

  flag(out, "tarnlet_up", "Whether the power board answered with its application (1) or not (0).",
       succeeded(board_status));
  if (succeeded(board_status)) board_metrics(out, board);
  schedule_metrics(out, succeeded(board_status) ? &board : nullptr);

  flag(out, "tarnlet_rtc_kernel_driver",
       "Whether a kernel RTC driver drives the RTC (1), which tarnlet then leaves alone and does not read, "
       "or not (0).",
       kernel_rtc);
  if (kernel_rtc) return board_status;
  flag(out, "tarnlet_rtc_up", "Whether the RTC answered (1) or not (0).", succeeded(rtc_status));
  if (succeeded(rtc_status)) {
    flag(out, "tarnlet_rtc_running", "Whether the RTC's oscillator runs (1) or has stopped (0).",
         rtc.osc_running != 0);
    // A stopped chip, or a running one with registers that hold no valid
    // time, has no offset.
    if (!rtc.osc_running || !rtc.time_valid) rtc_time_unusable(rtc);
    long frame = 0;
    const bool recorded = rtc_offset_recorded(&frame);
    if (rtc.osc_running && rtc.time_valid && have_now)
      gauge(out, "tarnlet_rtc_offset_seconds",
            "The RTC's time minus the system clock; it grows as the RTC drifts.",
            recorded ? double(rtc_civil_seconds(rtc) - frame - (long long)platform_time())
                     : double(rtc_offset_seconds(rtc, now)),
            0);
    flag(out, "tarnlet_rtc_power_failed",
         "Whether the RTC has recorded a failure of its main supply (1) or not (0).",
         rtc.power_failed != 0);
    if (!recorded && !utc_offset_at(platform_time(), &frame)) frame = 0;
    long long at = 0;
    if (rtc.power_failed && rtc.time_valid && rtc_stamp_utc(down, rtc, frame, &at))
      gauge(out, "tarnlet_rtc_power_down_timestamp_seconds",
            "When the RTC's main supply failed, to the minute.", double(at), 0);
    if (rtc.power_failed && rtc.time_valid && rtc_stamp_utc(up, rtc, frame, &at))
      gauge(out, "tarnlet_rtc_power_up_timestamp_seconds",
            "When the RTC's main supply came back, to the minute.", double(at), 0);
  }
  // A file that a timer no longer refreshes shows its age here.
  gauge(out, "tarnlet_last_run_timestamp_seconds",
        "When the run that wrote these series read the board, in seconds since the epoch.",
        double(platform_time()), 0);
  return board_status | rtc_status;
}

namespace {

Status file_error(const char *path, const char *what, int error) {
  fprintf(stderr, "tarnlet: %s: %s: %s\n", path, what, strerror(error));
  return Status::Failed;
}

Status folder_error(const char *dir, int error) {
  if (error == ELOOP) {
    fprintf(stderr,
            "tarnlet: %s: cannot open the folder: a symbolic link in its path (links are not "
            "followed here: name the folder by its real path)\n",
            dir);
    return Status::Failed;
  }
  return file_error(dir, "cannot open the folder", error);
}

// Why the file was not written, on standard error.
Status say_not_written(const char *path, const AtomicFile &f, const AtomicFileOutcome &o) {
  switch (o.failed) {
    case AtomicFileStage::None: return Status::Ok;
    case AtomicFileStage::Name:
      fprintf(stderr, "tarnlet: %s: not a file name\n", path);
      return Status::Failed;
    case AtomicFileStage::Folder: return folder_error(f.folder, o.error);
    case AtomicFileStage::Temporary:
      return file_error(f.folder, "cannot create a temporary file", o.error);
    case AtomicFileStage::Write: return file_error(path, "cannot write", o.error);
  }
  return Status::Failed;
}

}  // namespace

Status write_metrics_file(const char *path, FILE *text) {
  // No link is followed to the folder: a folder shared with the exporter may
  // be writable by others.
  AtomicFile f;
  AtomicFileOutcome o = atomic_file_begin(&f, path, false, 0644);
  if (o.failed != AtomicFileStage::None) return say_not_written(path, f, o);
  Status readings = write_metrics(text, f.file);
  o = atomic_file_commit(&f);
  if (o.failed != AtomicFileStage::None) return say_not_written(path, f, o);
  return readings;
}
