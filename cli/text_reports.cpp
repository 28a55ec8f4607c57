#include "cli/text_reports.h"

#include "board/link.h"
#include "board/readings.h"
#include "board/telemetry.h"

#include <cstdio>

namespace {

void print_reading(const BoardReadings &r, Reading id) {
  const ReadingRow &row = reading_row(id);
  printf("%s%.*f\n", row.text_label, row.decimals, double(reading_value(r, id)));
}

Status single_reading(Reading id) {
  float value = 0;
  Status r = say_read_failed(read_reading(id, &value));
  if (failed(r)) return r;
  printf("%.*f\n", reading_row(id).decimals, double(value));
  return Status::Ok;
}

}  // namespace

Status say_read_failed(Status r) {
  if (failed(r)) puts("Error: Read Failed");
  return r;
}

void print_charger_line(const BoardReadings &r) {
  if (r.charger_on)
    printf("Battery Charger \tOn(%.*fV,%.*fA)\n", reading_row(Reading::ChargeV).decimals,
           double(r.charge_v), reading_row(Reading::ChargeA).decimals, double(r.charge_a));
  else
    puts("Battery Charger \tOff");
}

Status check_reported() { return say_read_failed(board_check_application()); }

Status temp_report() { return single_reading(Reading::TemperatureC); }
Status current_5v_report() { return single_reading(Reading::Current5V); }
Status current_solar_report() { return single_reading(Reading::SolarA); }
Status solar_v_report() { return single_reading(Reading::SolarV); }
Status battery_v_report() { return single_reading(Reading::BatteryV); }

Status status_report() {
  BoardReadings r;
  Status status = say_read_failed(board_read_readings(&r));
  if (failed(status)) return status;
  print_reading(r, Reading::BatteryV);
  print_charger_line(r);
  print_reading(r, Reading::SolarV);
  print_reading(r, Reading::SolarA);
  print_reading(r, Reading::Current5V);
  printf("Fan Speed\t\t");
  if (r.fan_percent)
    printf("%d\t\t\n", r.fan_percent);
  else
    puts("Off\t\t");
  const ReadingRow &c = reading_row(Reading::TemperatureC);
  printf("%s%.*f/%.*f\n", c.text_label, c.decimals, double(r.temperature_c),
         reading_row(Reading::TemperatureF).decimals, double(r.temperature_f));
  if (r.flash_error) puts("!!! Flash Error Bit Set !!!");
  if (r.adc_error) puts("!!! ADC Error Bit Set !!!");
  return Status::Ok;
}

Status io_inputs_report() {
  unsigned values[IO_LINES];
  Status r = say_read_failed(read_io_inputs(values));
  if (failed(r)) return r;
  for (int n = 0; n < IO_LINES; n++) printf("IO_%d\t%d\n", n + 1, int(values[n]));
  return Status::Ok;
}

Status io_direction_report() {
  bool input[IO_LINES];
  Status r = say_read_failed(read_io_directions(input));
  if (failed(r)) return r;
  for (int n = 0; n < IO_LINES; n++) {
    printf("IO_%d\t", n + 1);
    puts(input[n] ? "IN" : "OUT");
  }
  return Status::Ok;
}
