#include "cli/control_reports.h"

#include "board/control.h"
#include "board/telemetry.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/text_reports.h"

Status say_outcome(const ControlOutcome &o) {
  if (o.cause == ControlCause::ReadFailed) (void)say_read_failed(o.status);
  return o.status;
}

namespace {

// The line -charger_on prints when a step after the range checks failed.
constexpr const char CHARGER_FAILED[] = "Failed to enable battery charger";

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
