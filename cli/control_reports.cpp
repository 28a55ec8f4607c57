#include "cli/control_reports.h"

#include "board/control.h"
#include "board/telemetry.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/text_reports.h"

Status say_outcome(FILE *text, const ControlOutcome &o) {
  if (o.cause == ControlCause::ReadFailed) (void)say_read_failed(text, o.status);
  return o.status;
}

namespace {

// The line -charger_on prints when a step after the range checks failed.
constexpr const char CHARGER_FAILED[] = "Failed to enable battery charger\n";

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
