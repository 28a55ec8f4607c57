#include "board/readings.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/registers.h"

#include <cstdio>

namespace {

unsigned u16_at(const uint8_t *image, int reg) { return get_le16(image + reg); }

}  // namespace

Status read_reported(int reg, int length, uint8_t *block) {
  // A block from register 0 carries the signature itself; any other is read
  // after a read of the signature, so that no number comes from the
  // bootloader or from a device that is not the board.
  const bool carries_signature = reg == REG_SIGNATURE && length >= 2;
  Status r = carries_signature ? 0 : board_check_application();
  if (r == 0) r = board_read(reg, length, block, BoardMode::Application);
  if (r == 0 && carries_signature) r = board_require_application(block);
  if (r != 0) puts("Error: Read Failed");
  return r;
}

Status check_reported() {
  Status r = board_check_application();
  if (r != 0) puts("Error: Read Failed");
  return r;
}

Status read_checked_image(uint8_t *image) { return read_reported(0, REGISTER_IMAGE_SIZE, image); }

int fan_percent(int fan_code) {
  switch (fan_code) {
    case FAN_50: return 50;
    case FAN_75: return 75;
    case FAN_100: return 100;
    default: return 0;
  }
}

void board_readings_from_image(const uint8_t *image, BoardReadings *r) {
  r->battery_v = raw_to_battery_volts(u16_at(image, REG_BATTERY_V));
  r->solar_v = raw_to_solar_volts(u16_at(image, REG_SOLAR_V));
  r->solar_a = raw_to_current(u16_at(image, REG_SOLAR_CURRENT));
  r->current_5v_a = raw_to_current(u16_at(image, REG_CURRENT_5V));
  r->temperature_c = raw_to_celsius(u16_at(image, REG_TEMPERATURE));
  r->temperature_f = celsius_to_fahrenheit(r->temperature_c);
  r->charger_on = (image[REG_CHARGER] & CHARGER_ON) != 0;
  r->charge_v = raw_to_battery_volts(u16_at(image, REG_CHARGE_VOLTAGE));
  r->charge_a = raw_to_current(u16_at(image, REG_CHARGE_CURRENT));
  r->fan_percent = fan_percent(image[REG_FAN] & FAN_MASK);
  r->flash_error = (image[REG_ERROR_FLAGS] & ERROR_FLASH) != 0;
  r->adc_error = (image[REG_ERROR_FLAGS] & ERROR_ADC) != 0;
  for (int n = 0; n < IO_LINES; n++) {
    r->io_input[n] = (image[REG_IO_DIRECTION] & (1 << n)) != 0;
    r->io_output_high[n] = (image[REG_IO_OUTPUT] & (1 << n)) != 0;
    r->io_value[n] = u16_at(image, REG_IO_INPUTS + 2 * n);
  }
  const int sources = image[REG_WAKE_SOURCES];
  r->wake_rtc = (sources & WAKE_RTC) != 0;
  r->wake_solar = (sources & WAKE_SOLAR) != 0;
  r->wake_battery = (sources & WAKE_BATTERY) != 0;
  r->solar_wake_v = raw_to_solar_volts(u16_at(image, REG_SOLAR_WAKE_V));
  r->battery_wake_v = raw_to_battery_volts(u16_at(image, REG_BATTERY_WAKE_V));
  r->fw_rev = image[REG_FW_REV];
  r->btldr_rev = image[REG_BTLDR_REV];
  r->pcb_rev = image[REG_PCB_REV];
  r->pcba = image[REG_PCBA];
  r->pcode = u16_at(image, REG_PCODE);
  r->i2c_address = image[REG_I2C_ADDR];
}

Status board_read_readings(BoardReadings *readings) {
  uint8_t image[REGISTER_IMAGE_SIZE] = {};
  Status r = read_checked_image(image);
  if (r != 0) return r;
  board_readings_from_image(image, readings);
  return 0;
}

Status read_reading(int reg, float (*convert)(unsigned), float *value) {
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = read_reported(reg, 2, block);
  if (r != 0) return r;
  *value = convert(get_le16(block));
  return 0;
}

Status read_io_inputs(unsigned values[IO_LINES]) {
  // Ten bytes: the four counts and the two that follow them.
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = read_reported(REG_IO_INPUTS, 10, block);
  if (r != 0) return r;
  for (int n = 0; n < IO_LINES; n++) values[n] = get_le16(block + 2 * n);
  return 0;
}

Status read_io_directions(bool input[IO_LINES]) {
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = read_reported(REG_IO_DIRECTION, 1, block);
  if (r != 0) return r;
  for (int n = 0; n < IO_LINES; n++) input[n] = (block[0] & (1 << n)) != 0;
  return 0;
}
