/*
 * Prints the text, and for the two power commands the JSON, around what the power and RTC code
 * does with wake-up sources and power cuts. The setting commands pass a callback that prints each
 * step as it is reported. The sleep and power cycle commands ask the board first and print only
 * once it has agreed, using the delay and readings that came back in the PowerAction. The reading
 * command fetches the board's and the RTC's state together and then prints one line per source.
 */
#include "cli/power_reports.h"

#include "board/readings.h"
#include "board/telemetry.h"
#include "cli/control_reports.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/text_reports.h"
#include "power/cut.h"
#include "power/wake.h"
#include "rtc/chip.h"
#include "rtc/clock_sync.h"

#include <cstdio>

namespace {

// A wake-up threshold's line: its value when the board has the source on.
void threshold_line(FILE *out, const BoardReadings &board, Reading id, bool enabled) {
  // The label and the number of decimals come from the row of the reading, so this line follows
  // that table; "%.*f" takes row.decimals as its precision.
  const ReadingRow &row = reading_row(id);
  if (enabled)
    fprintf(out, "%s%.*f\n", row.text_label, row.decimals, double(reading_value(board, id)));
  else
    fprintf(out, "%sDisabled\n", row.text_label);
}

// -set_wake_up_sources's lines as it goes.
void show_wake_step(const WakeProgress &p, void *context) {
  // The context is the FILE pointer that the two set_wake_up_sources commands below put beside
  // this function; any other caller has to pass the same type.
  FILE *out = static_cast<FILE *>(context);
  switch (p.step) {
    // This step is only a notice, so Status::Failed is passed just to get the line printed and the
    // returned status is dropped. The caller gets its status from set_wake_up_sources.
    case WakeStep::ReadFailed: (void)say_read_failed(out, Status::Failed); break;
    case WakeStep::ThresholdOff: fprintf(out, "%s \t Disabled\n", p.source); break;
    case WakeStep::ThresholdSet: fprintf(out, "%s \t %.02f\n", p.source, p.volts); break;
    case WakeStep::ThresholdNotANumber:
      fprintf(out, "ERROR: %s wake-up threshold %.2f is not a number\n", p.source, p.volts);
      break;
    // p.limit holds the bound that was broken, the largest value here and the smallest in the case
    // below.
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

// Called only after the board has taken the command, so a failed one leaves the document
// unwritten. A delay of 30 adds the member delay_s with the value 30.
void delay_document(FILE *document, int delay_s) {
  JsonWriter w;
  json_ok_begin(&w, document);
  json_member_int(&w, "delay_s", delay_s);
  json_document_end(&w);
}

// The commands here only ask the board for the cut; shutting down the system is left to the user,
// within the delay.
void print_poweroff_advice(FILE *text) {
  fputs("Please call \"sudo poweroff\" to safety power down the PI\n", text);
}

}  // namespace

Status set_wake_up_sources_command(float solar_volts, float battery_volts, double rtc_seconds, FILE *out) {
  return set_wake_up_sources(solar_volts, battery_volts, rtc_seconds, {show_wake_step, out});
}

// Takes no seconds, so the RTC wake-up stays as it is, while the thresholds are reported through
// the same callback.
Status set_wake_up_sources_keeping_rtc_command(float solar_volts, float battery_volts, FILE *out) {
  return set_wake_up_sources_keeping_rtc(solar_volts, battery_volts, {show_wake_step, out});
}

// rtc_wakes may be null; then the board's own RTC bit alone decides whether the RTC is listed.
// When given, it can only take the RTC off the list, not add it.
Status sleep_command(int seconds, bool (*rtc_wakes)(), FILE *text, FILE *document) {
  PowerAction action;
  const ControlOutcome o = board_sleep(seconds, &action);
  if (failed(say_outcome(text, o))) return o.status;
  // The listing says what the board was asked to do: it comes once the
  // board has taken the command, and not at all when it has not.
  fprintf(text, "Powering down in %d seconds\n", action.delay_s);
  print_poweroff_advice(text);
  // A reference into action, so it is valid only as long as action is.
  const BoardReadings &board = action.board;
  // Asked before the line begins, as it may say on standard error why the
  // RTC wakes nothing: the reason stands before the line, not inside it.
  const bool rtc_wakes_pi = board.wake_rtc && (!rtc_wakes || rtc_wakes());
  fputs("Wake up sources are ", text);
  // The push button has no condition, so every later source can bring its own leading comma. With
  // RTC and solar on, the line ends in "Push Button ,RTC,Solar Panel Voltage".
  fputs("Push Button ", text);
  if (rtc_wakes_pi) fputs(",RTC", text);
  if (board.wake_solar) fputs(",Solar Panel Voltage", text);
  if (board.wake_battery) fputs(",Battery Voltage", text);
  fputs("\n", text);
  print_charger_line(text, board);
  if (document) delay_document(document, action.delay_s);
  return Status::Ok;
}

Status power_cycle_command(int seconds, FILE *text, FILE *document) {
  PowerAction action;
  const ControlOutcome o = board_power_cycle(seconds, &action);
  if (failed(say_outcome(text, o))) return o.status;
  // Prints the delay from the action, not the argument, so the text and the document below give
  // the same number.
  fprintf(text, "Power Cycle in %d seconds\n", action.delay_s);
  print_poweroff_advice(text);
  if (document) delay_document(document, action.delay_s);
  return Status::Ok;
}

Status read_wake_up_sources_command(FILE *out) {
  BoardReadings board;
  RtcTime now;
  Status status = say_read_failed(out, wake_up_sources_read(&board, &now));
  // Returns before the first line is printed, so a failed read does not leave half a list.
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
  // The notice about a fired alarm needs only the alarm's own enable bit, so it appears even when
  // the board's RTC wake-up is off.
  if (rtc.alarm0_enabled && rtc_alarm_has_fired(rtc)) rtc_say_alarm_fired(rtc, "it wakes nothing more");
  // Both sides must agree: the board has to listen to the RTC and the chip has to hold an armed
  // alarm. An alarm for 9 May at 06:30:00 prints as 05:09:06:30:00.
  if (board.wake_rtc && rtc_alarm_armed(rtc))
    fprintf(out, "RTC Alarm \t Enabled, mm:dd:hh:mm:ss %02d:%02d:%02d:%02d:%02d\n", rtc.alarm_month,
            rtc.alarm_day, rtc.alarm_hour, rtc.alarm_minute, rtc.alarm_second);
  else
    fputs("RTC Alarm \t Disabled\n", out);
}
