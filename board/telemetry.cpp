#include "board/telemetry.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/registers.h"

#include <cstdio>

Status read_reported(int reg, int length, uint8_t *block) {
  Status r = board_read(reg, length, block, BoardMode::Application);
  if (r != 0) puts("Error: Read Failed");
  return r;
}

Status read_checked_image(uint8_t *image) {
  Status r = read_reported(0, REGISTER_IMAGE_SIZE, image);
  if (r != 0) return r;
  if (!board_signature_ok(image, BoardMode::Application)) {
    puts("Error: Read Failed");
    return 1;
  }
  return 0;
}

namespace {

Status single_reading(int reg, float (*convert)(unsigned), const char *format) {
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = read_reported(reg, 2, block);
  if (r != 0) return r;
  printf(format, double(convert(get_le16(block))));
  return 0;
}

unsigned u16_at(const uint8_t *image, int reg) { return get_le16(image + reg); }

const char *fan_label(int code) {
  switch (code) {
    case FAN_50: return "50\t\t";
    case FAN_75: return "75\t\t";
    case FAN_100: return "100\t\t";
    default: return "Off\t\t";
  }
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

void print_charger_line(const uint8_t *image) {
  if (image[REG_CHARGER] & CHARGER_ON)
    printf("Battery Charger \tOn(%.2fV,%.1fA)\n",
           double(raw_to_battery_volts(u16_at(image, REG_CHARGE_VOLTAGE))),
           double(raw_to_current(u16_at(image, REG_CHARGE_CURRENT))));
  else
    puts("Battery Charger \tOff");
}

Status status_report() {
  uint8_t image[REGISTER_IMAGE_SIZE] = {};
  Status r = read_checked_image(image);
  if (r != 0) return r;
  printf("Battery Voltage\t\t%.2f\n", double(raw_to_battery_volts(u16_at(image, REG_BATTERY_V))));
  print_charger_line(image);
  printf("Solar Panel Voltage \t%.2f\n", double(raw_to_solar_volts(u16_at(image, REG_SOLAR_V))));
  printf("Solar Panel Current \t%.2f\n", double(raw_to_current(u16_at(image, REG_SOLAR_CURRENT))));
  printf("5V Current \t\t%.2f\n", double(raw_to_current(u16_at(image, REG_CURRENT_5V))));
  printf("Fan Speed\t\t");
  puts(fan_label(image[REG_FAN] & FAN_MASK));
  float celsius = raw_to_celsius(u16_at(image, REG_TEMPERATURE));
  printf("Board Temp(C/F) \t%.0f/%.0f\n", double(celsius), double(celsius_to_fahrenheit(celsius)));
  if (image[REG_ERROR_FLAGS] & ERROR_FLASH) puts("!!! Flash Error Bit Set !!!");
  if (image[REG_ERROR_FLAGS] & ERROR_ADC) puts("!!! ADC Error Bit Set !!!");
  return 0;
}

Status io_inputs_report() {
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = read_reported(REG_IO_INPUTS, 10, block);
  if (r != 0) return r;
  for (int n = 1; n <= 4; ++n) printf("IO_%d\t%d\n", n, int(get_le16(block + 2 * (n - 1))));
  return 0;
}

Status io_direction_report() {
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = read_reported(REG_IO_DIRECTION, 1, block);
  if (r != 0) return r;
  for (int n = 1; n <= 4; ++n) {
    printf("IO_%d\t", n);
    puts(block[0] & (1 << (n - 1)) ? "IN" : "OUT");
  }
  return 0;
}
