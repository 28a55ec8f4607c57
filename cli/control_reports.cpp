#include "cli/control_reports.h"

#include "board/control.h"
#include "board/telemetry.h"
#include "bus/diagnostics.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/text_reports.h"

#include <cmath>

Status say_outcome(FILE *text, const ControlOutcome &o) {
  if (o.cause == ControlCause::ReadFailed) (void)say_read_failed(text, o.status);
  return o.status;
}

namespace {

// The line -charger_on prints when a step after the range checks failed.
constexpr const char CHARGER_FAILED[] = "Failed to enable battery charger\n";

// Why -charger_on refused a setting, beside its line: `what` ("the
// voltage"), its value, and the range the charger takes.
void say_charger_refused(const char *what, float value, double min, double max, const char *unit) {
  const double v = double(value);
  if (std::isnan(v))
    diag_sayf("-charger_on: %s %.2f is not a number, nothing sent (the charger takes %.2f to %.2f %s)",
              what, v, min, max, unit);
  else
    diag_sayf("-charger_on: %s %.2f %s is %s %.2f %s, nothing sent (the charger takes %.2f to %.2f %s)",
              what, v, unit, v < min ? "below" : "above", v < min ? min : max, unit, min, max, unit);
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
      say_charger_refused("the voltage", volts, double(CHARGE_VOLTS_MIN), double(CHARGE_VOLTS_MAX), "V");
      return o.status;
    case ControlCause::AmpsOutOfRange:
      fprintf(text, "ERROR: Battery charger current(%.2f) is out of range, must be %.2f -> %.2f\n",
              double(amps), CHARGE_AMPS_MIN, double(CHARGE_AMPS_MAX));
      say_charger_refused("the current", amps, CHARGE_AMPS_MIN, double(CHARGE_AMPS_MAX), "A");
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
