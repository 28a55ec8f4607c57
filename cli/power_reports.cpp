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

Status delay_document(Status r, int seconds, FILE *out) {
  if (failed(r)) return r;
  JsonWriter w;
  json_ok_begin(&w, out);
  json_member_int(&w, "delay_s", clamp_delay(seconds));
  json_document_end(&w);
  return Status::Ok;
}

void print_poweroff_advice() { puts("Please call \"sudo poweroff\" to safety power down the PI"); }

}  // namespace

Status set_wake_up_sources_command(float solar_volts, float battery_volts, double rtc_seconds) {
  return set_wake_up_sources(solar_volts, battery_volts, rtc_seconds, show_wake_step);
}

Status set_wake_up_sources_keeping_rtc_command(float solar_volts, float battery_volts) {
  return set_wake_up_sources_keeping_rtc(solar_volts, battery_volts, show_wake_step);
}

Status sleep_command(int seconds, bool (*rtc_wakes)()) {
  PowerAction action;
  const ControlOutcome o = board_sleep(seconds, &action);
  if (failed(say_outcome(o))) return o.status;
  // The listing says what the board was asked to do: it comes once the
  // board has taken the command, and not at all when it has not.
  printf("Powering down in %d seconds\n", action.delay_s);
  print_poweroff_advice();
  const BoardReadings &board = action.board;
  printf("Wake up sources are ");
  printf("Push Button ");
  if (board.wake_rtc && (!rtc_wakes || rtc_wakes())) printf(",RTC");
  if (board.wake_solar) printf(",Solar Panel Voltage");
  if (board.wake_battery) printf(",Battery Voltage");
  printf("\n");
  print_charger_line(board);
  return Status::Ok;
}

Status power_cycle_command(int seconds) {
  PowerAction action;
  const ControlOutcome o = board_power_cycle(seconds, &action);
  if (failed(say_outcome(o))) return o.status;
  printf("Power Cycle in %d seconds\n", action.delay_s);
  print_poweroff_advice();
  return Status::Ok;
}

Status sleep_json(int seconds, FILE *out) {
  return delay_document(sleep_command(seconds, rtc_wake_armed), seconds, out);
}

Status power_cycle_json(int seconds, FILE *out) {
  return delay_document(power_cycle_command(seconds), seconds, out);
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
