#include "cli/control_reports.h"

#include "board/control.h"
#include "board/telemetry.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/text_reports.h"

namespace {

// The failure line of a read before the change; the board link has said
// what failed on the bus.
Status say_outcome(FILE *text, const ControlOutcome &o) {
  if (o.cause == ControlCause::ReadFailed) (void)say_read_failed(text, o.status);
  return o.status;
}

// The line -charger_on prints when a step after the range checks failed.
constexpr const char CHARGER_FAILED[] = "Failed to enable battery charger\n";

void delay_document(FILE *document, int delay_s) {
  JsonWriter w;
  json_ok_begin(&w, document);
  json_member_int(&w, "delay_s", delay_s);
  json_document_end(&w);
}

void print_poweroff_advice(FILE *text) {
  fputs("Please call \"sudo poweroff\" to safety power down the PI\n", text);
}

}  // namespace

Status fan_speed_command(int speed, FILE *text, FILE *document) {
  const Status r = say_outcome(text, board_fan_speed(speed));
  if (failed(r) || !document) return r;
  JsonWriter w;
  json_ok_begin(&w, document);
  json_member_fan(&w, fan_percent(fan_code(speed)));
  json_document_end(&w);
  return Status::Ok;
}

Status io_set_direction_command(int io, int direction, FILE *text) {
  return say_outcome(text, board_io_direction(io, direction));
}

Status io_out_command(int io, int level, FILE *text) { return say_outcome(text, board_io_out(io, level)); }

Status charger_off_command(FILE *text) { return say_outcome(text, board_charger_off()); }

Status charger_on_command(float volts, float amps, FILE *text, FILE *document) {
  float set_volts = 0, set_amps = 0;
  const ControlOutcome o = board_charger_on(volts, amps, &set_volts, &set_amps);
  switch (o.cause) {
    case ControlCause::VoltsOutOfRange:
      fprintf(text, "ERROR: Battery voltage is out of range(%.2f), must be %.2f -> %.2f\n", double(volts),
              double(CHARGE_VOLTS_MIN), double(CHARGE_VOLTS_MAX));
      return o.status;
    case ControlCause::AmpsOutOfRange:
      fprintf(text, "ERROR: Battery charger current(%.2f) is out of range, must be %.2f -> %.2f\n",
              double(amps), CHARGE_AMPS_MIN, double(CHARGE_AMPS_MAX));
      return o.status;
    case ControlCause::None: break;
    default:
      (void)say_outcome(text, o);
      fputs(CHARGER_FAILED, text);
      return o.status;
  }
  const ReadingRow &v = reading_row(Reading::ChargeV);
  const ReadingRow &a = reading_row(Reading::ChargeA);
  if (!document) {
    fprintf(text, "Charger enabled(%.*fV,%.*fA)\n", v.decimals, double(set_volts), a.decimals,
            double(set_amps));
    return Status::Ok;
  }
  JsonWriter w;
  json_ok_begin(&w, document);
  json_member_reading(&w, Reading::ChargeV, set_volts);
  json_member_reading(&w, Reading::ChargeA, set_amps);
  json_document_end(&w);
  return Status::Ok;
}

Status sleep_command(int seconds, bool (*rtc_wakes)(), FILE *text, FILE *document) {
  PowerAction action;
  const ControlOutcome o = board_sleep(seconds, &action);
  if (failed(say_outcome(text, o))) return o.status;
  // The listing says what the board was asked to do: it comes once the
  // board has taken the command, and not at all when it has not.
  fprintf(text, "Powering down in %d seconds\n", action.delay_s);
  print_poweroff_advice(text);
  const BoardReadings &board = action.board;
  // Asked before the line begins, as it may say on standard error why the
  // RTC wakes nothing: the reason stands before the line, not inside it.
  const bool rtc_wakes_pi = board.wake_rtc && (!rtc_wakes || rtc_wakes());
  fputs("Wake up sources are ", text);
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
  fprintf(text, "Power Cycle in %d seconds\n", action.delay_s);
  print_poweroff_advice(text);
  if (document) delay_document(document, action.delay_s);
  return Status::Ok;
}
