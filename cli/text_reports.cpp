/*
 * Prints the board's readings as text. Labels and decimals come from the reading_row table, so a
 * single report and the status block round a value alike. Reports read before they print, so a
 * failed read shows none of the report, and say_read_failed adds the error line while passing the
 * status through. Failed bus transfers arrive separately, through the callback that
 * transfer_failures_on ties to a stream.
 */
#include "cli/text_reports.h"

#include "board/link.h"
#include "board/readings.h"
#include "board/telemetry.h"

#include <cstdio>

namespace {

void print_reading(FILE *out, const BoardReadings &r, Reading id) {
  const ReadingRow &row = reading_row(id);
  // The `*` takes the number of decimals from the row: with 2, a value of 12.5 prints as 12.50.
  fprintf(out, "%s%.*f\n", row.text_label, row.decimals, double(reading_value(r, id)));
}

// Prints the bare number, without the label that print_reading puts before it.
Status single_reading(FILE *out, Reading id) {
  float value = 0;
  Status r = say_read_failed(out, read_reading(id, &value));
  if (failed(r)) return r;
  fprintf(out, "%.*f\n", reading_row(id).decimals, double(value));
  return Status::Ok;
}

}  // namespace

Status say_read_failed(FILE *out, Status r) {
  if (failed(r)) fputs("Error: Read Failed\n", out);
  return r;
}

void print_charger_line(FILE *out, const BoardReadings &r) {
  if (r.charger_on)
    fprintf(out, "Battery Charger \tOn(%.*fV,%.*fA)\n", reading_row(Reading::ChargeV).decimals,
            double(r.charge_v), reading_row(Reading::ChargeA).decimals, double(r.charge_a));
  else
    fputs("Battery Charger \tOff\n", out);
}

Status check_reported(FILE *out) { return say_read_failed(out, board_check_application()); }

Status temp_report(FILE *out) { return single_reading(out, Reading::TemperatureC); }
Status current_5v_report(FILE *out) { return single_reading(out, Reading::Current5V); }
Status current_solar_report(FILE *out) { return single_reading(out, Reading::SolarA); }
Status solar_v_report(FILE *out) { return single_reading(out, Reading::SolarV); }
Status battery_v_report(FILE *out) { return single_reading(out, Reading::BatteryV); }

Status status_report(FILE *out) {
  BoardReadings r;
  Status status = say_read_failed(out, board_read_readings(&r));
  if (failed(status)) return status;
  print_reading(out, r, Reading::BatteryV);
  print_charger_line(out, r);
  print_reading(out, r, Reading::SolarV);
  print_reading(out, r, Reading::SolarA);
  print_reading(out, r, Reading::Current5V);
  fputs("Fan Speed\t\t", out);
  // A speed of 0 is shown as Off, not as a number.
  if (r.fan_percent)
    fprintf(out, "%d\t\t\n", r.fan_percent);
  else
    fputs("Off\t\t\n", out);
  const ReadingRow &c = reading_row(Reading::TemperatureC);
  // Both temperatures share one line under the Celsius row's label, each with its own row's
  // decimals.
  fprintf(out, "%s%.*f/%.*f\n", c.text_label, c.decimals, double(r.temperature_c),
          reading_row(Reading::TemperatureF).decimals, double(r.temperature_f));
  // The error bits add a line only when set. They do not change the result, since the read itself
  // succeeded.
  if (r.flash_error) fputs("!!! Flash Error Bit Set !!!\n", out);
  if (r.adc_error) fputs("!!! ADC Error Bit Set !!!\n", out);
  return Status::Ok;
}

Status io_inputs_report(FILE *out) {
  unsigned values[IO_LINES];
  Status r = say_read_failed(out, read_io_inputs(values));
  if (failed(r)) return r;
  // Lines are numbered from 1 in the output, so values[0] is printed as IO_1.
  for (int n = 0; n < IO_LINES; n++) fprintf(out, "IO_%d\t%d\n", n + 1, int(values[n]));
  return Status::Ok;
}

Status io_direction_report(FILE *out) {
  bool input[IO_LINES];
  Status r = say_read_failed(out, read_io_directions(input));
  if (failed(r)) return r;
  for (int n = 0; n < IO_LINES; n++) fprintf(out, "IO_%d\t%s\n", n + 1, input[n] ? "IN" : "OUT");
  return Status::Ok;
}

namespace {

void print_transfer_failure(TransferFailure failure, void *context) {
  // `context` is the stream that transfer_failures_on stored beside this function.
  FILE *out = static_cast<FILE *>(context);
  switch (failure) {
    case TransferFailure::Init: fputs("Error: I2C init error\n", out); break;
    case TransferFailure::LockUnopened:
      fprintf(out, "Error: I2C lock error, semaphore %s cannot be opened\n", BUS_LOCK_NAME);
      break;
    case TransferFailure::LockStuck:
      fprintf(out, "Error: I2C hardware timeout, semaphore %s is stuck\n", BUS_LOCK_NAME);
      break;
    case TransferFailure::Read: fputs("Error: I2C read error\n", out); break;
    // The line ends in the failed write's code, 1, which scripts match.
    case TransferFailure::Write: fputs("Error: I2C write error 1\n", out); break;
  }
}

}  // namespace

// The sink keeps only the pointer, so `out` must stay open for as long as failures may be reported
// through it.
TransferFailureSink transfer_failures_on(FILE *out) { return {print_transfer_failure, out}; }
