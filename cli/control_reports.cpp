#include "cli/control_reports.h"

#include "board/control.h"
#include "board/telemetry.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/text_reports.h"
#include "power/cut.h"
#include "power/wake.h"

namespace {

// The failure line of a read before the change; the board link has said
// what failed on the bus.
Status say_outcome(const ControlOutcome &o) {
  if (o.cause == ControlCause::ReadFailed) (void)say_read_failed(o.status);
  return o.status;
}

// The line -charger_on prints when a step after the range checks failed.
constexpr const char CHARGER_FAILED[] = "Failed to enable battery charger";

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

Status fan_speed_command(int speed) { return say_outcome(board_fan_speed(speed)); }

Status io_set_direction_command(int io, int direction) {
  return say_outcome(board_io_direction(io, direction));
}

Status io_out_command(int io, int level) { return say_outcome(board_io_out(io, level)); }

Status charger_off_command() { return say_outcome(board_charger_off()); }

Status charger_on_run(float volts, float amps, FILE *document) {
  float set_volts = 0, set_amps = 0;
  const ControlOutcome o = board_charger_on(volts, amps, &set_volts, &set_amps);
  switch (o.cause) {
    case ControlCause::VoltsOutOfRange:
      printf("ERROR: Battery voltage is out of range(%.2f), must be %.2f -> %.2f\n", double(volts),
             double(CHARGE_VOLTS_MIN), double(CHARGE_VOLTS_MAX));
      return o.status;
    case ControlCause::AmpsOutOfRange:
      printf("ERROR: Battery charger current(%.2f) is out of range, must be %.2f -> %.2f\n",
             double(amps), CHARGE_AMPS_MIN, double(CHARGE_AMPS_MAX));
      return o.status;
    case ControlCause::None: break;
    default:
      (void)say_outcome(o);
      puts(CHARGER_FAILED);
      return o.status;
  }
  const ReadingRow &v = reading_row(Reading::ChargeV);
  const ReadingRow &a = reading_row(Reading::ChargeA);
  if (!document) {
    printf("Charger enabled(%.*fV,%.*fA)\n", v.decimals, double(set_volts), a.decimals,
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

Status charger_on_command(float volts, float amps) { return charger_on_run(volts, amps, nullptr); }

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

Status fan_speed_json(int speed, FILE *out) {
  Status r = fan_speed_command(speed);
  if (failed(r)) return r;
  JsonWriter w;
  json_ok_begin(&w, out);
  json_member_fan(&w, fan_percent(fan_code(speed)));
  json_document_end(&w);
  return Status::Ok;
}

Status charger_on_json(float volts, float amps, FILE *out) {
  return charger_on_run(volts, amps, out);
}

Status sleep_json(int seconds, FILE *out) {
  return delay_document(sleep_command(seconds, rtc_wake_armed), seconds, out);
}

Status power_cycle_json(int seconds, FILE *out) {
  return delay_document(power_cycle_command(seconds), seconds, out);
}
