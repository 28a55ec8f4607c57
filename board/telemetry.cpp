#include "board/telemetry.h"

#include "board/conversions.h"
#include "board/registers.h"

#include <cstdio>

namespace {

Status single_reading(int reg, float (*convert)(unsigned), const char *format) {
  float value = 0;
  Status r = read_reading(reg, convert, &value);
  if (r != 0) return r;
  printf(format, double(value));
  return 0;
}

}  // namespace

Status temp_report() { return single_reading(REG_TEMPERATURE, raw_to_celsius, "%.0f\n"); }
Status current_5v_report() { return single_reading(REG_CURRENT_5V, raw_to_current, "%.2f\n"); }
Status current_solar_report() {
  return single_reading(REG_SOLAR_CURRENT, raw_to_current, "%.2f\n");
}
Status solar_v_report() { return single_reading(REG_SOLAR_V, raw_to_solar_volts, "%.2f\n"); }
Status battery_v_report() {
  return single_reading(REG_BATTERY_V, raw_to_battery_volts, "%.2f\n");
}

void print_charger_line(const BoardReadings &r) {
  if (r.charger_on)
    printf("Battery Charger \tOn(%.2fV,%.1fA)\n", double(r.charge_v), double(r.charge_a));
  else
    puts("Battery Charger \tOff");
}

Status status_report() {
  BoardReadings r;
  Status status = board_read_readings(&r);
  if (status != 0) return status;
  printf("Battery Voltage\t\t%.2f\n", double(r.battery_v));
  print_charger_line(r);
  printf("Solar Panel Voltage \t%.2f\n", double(r.solar_v));
  printf("Solar Panel Current \t%.2f\n", double(r.solar_a));
  printf("5V Current \t\t%.2f\n", double(r.current_5v_a));
  printf("Fan Speed\t\t");
  if (r.fan_percent)
    printf("%d\t\t\n", r.fan_percent);
  else
    puts("Off\t\t");
  printf("Board Temp(C/F) \t%.0f/%.0f\n", double(r.temperature_c), double(r.temperature_f));
  if (r.flash_error) puts("!!! Flash Error Bit Set !!!");
  if (r.adc_error) puts("!!! ADC Error Bit Set !!!");
  return 0;
}

Status io_inputs_report() {
  unsigned values[IO_LINES];
  Status r = read_io_inputs(values);
  if (r != 0) return r;
  for (int n = 0; n < IO_LINES; n++) printf("IO_%d\t%d\n", n + 1, int(values[n]));
  return 0;
}

Status io_direction_report() {
  bool input[IO_LINES];
  Status r = read_io_directions(input);
  if (r != 0) return r;
  for (int n = 0; n < IO_LINES; n++) {
    printf("IO_%d\t", n + 1);
    puts(input[n] ? "IN" : "OUT");
  }
  return 0;
}
