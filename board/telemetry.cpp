/*
 * Turns the board's registers into typed values, steered by a table that pairs each reading with
 * its register, conversion and destination field. A caller can decode a whole register image in
 * one pass, or fetch a single reading, the IO counts or the IO directions with a shorter read.
 * Every fetch goes through board_read_application, and results reach the caller only after it
 * succeeds. No state is kept between calls.
 */
#include "board/telemetry.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/registers.h"

namespace {

// Fahrenheit has no register of its own: its row reads REG_TEMPERATURE again, and this chains both
// conversions into the single function a row can hold.
float raw_to_fahrenheit(unsigned raw) { return celsius_to_fahrenheit(raw_to_celsius(raw)); }

constexpr const char WAKE_THRESHOLD_HELP[] = "The voltage threshold of a wake-up source.";

// In the order of enum Reading.
const ReadingRow READINGS[READING_COUNT] = {
    {Reading::BatteryV, REG_BATTERY_V, raw_to_battery_volts, &BoardReadings::battery_v,
     VOLTS_DECIMALS, "Battery Voltage\t\t", "battery_v", "tarnlet_battery", "volts",
     "Battery voltage.", nullptr, "battery.voltage"},
    {Reading::SolarV, REG_SOLAR_V, raw_to_solar_volts, &BoardReadings::solar_v, VOLTS_DECIMALS,
     "Solar Panel Voltage \t", "solar_v", "tarnlet_solar", "volts", "Solar panel voltage.",
     nullptr, "input.voltage"},
    {Reading::SolarA, REG_SOLAR_CURRENT, raw_to_current, &BoardReadings::solar_a, AMPS_DECIMALS,
     "Solar Panel Current \t", "solar_a", "tarnlet_solar", "amperes", "Solar panel current.",
     nullptr, "input.current"},
    {Reading::Current5V, REG_CURRENT_5V, raw_to_current, &BoardReadings::current_5v_a,
     AMPS_DECIMALS, "5V Current \t\t", "current_5v_a", "tarnlet_output_5v", "amperes",
     "Current drawn from the 5 V output.", nullptr, "output.current"},
    {Reading::TemperatureC, REG_TEMPERATURE, raw_to_celsius, &BoardReadings::temperature_c,
     DEGREES_DECIMALS, "Board Temp(C/F) \t", "temperature_c", "tarnlet_temperature", "celsius",
     "Board temperature.", nullptr, "ups.temperature"},
    {Reading::TemperatureF, REG_TEMPERATURE, raw_to_fahrenheit, &BoardReadings::temperature_f,
     DEGREES_DECIMALS, nullptr, "temperature_f", nullptr, nullptr, nullptr, nullptr, nullptr},
    {Reading::ChargeV, REG_CHARGE_VOLTAGE, raw_to_battery_volts, &BoardReadings::charge_v,
     VOLTS_DECIMALS, nullptr, "charge_v", "tarnlet_charger_voltage_setting", "volts",
     "The charger's voltage setting.", nullptr, nullptr},
    {Reading::ChargeA, REG_CHARGE_CURRENT, raw_to_current, &BoardReadings::charge_a,
     CHARGE_AMPS_DECIMALS, nullptr, "charge_a", "tarnlet_charger_current_setting", "amperes",
     "The charger's current setting.", nullptr, nullptr},
    {Reading::SolarWakeV, REG_SOLAR_WAKE_V, raw_to_solar_volts, &BoardReadings::solar_wake_v,
     VOLTS_DECIMALS, "Solar Panel \t ", "solar_wake_v", "tarnlet_wake_threshold", "volts",
     WAKE_THRESHOLD_HELP, "solar", nullptr},
    {Reading::BatteryWakeV, REG_BATTERY_WAKE_V, raw_to_battery_volts,
     &BoardReadings::battery_wake_v, VOLTS_DECIMALS, "Battery \t ", "battery_wake_v",
     "tarnlet_wake_threshold", "volts", WAKE_THRESHOLD_HELP, "battery", nullptr},
};

}  // namespace

// Indexes by the enum's value, without a search or a range check, so a row's position must equal
// its id: SolarA is 2 and gets the third row. A new Reading needs its row at the same position and
// a higher READING_COUNT.
const ReadingRow &reading_row(Reading id) { return READINGS[int(id)]; }

float reading_value(const BoardReadings &r, Reading id) { return r.*reading_row(id).field; }

namespace {

// Takes the bytes at reg and reg + 1, low byte first: 0x34, 0x12 gives 0x1234. The image must
// reach past both.
unsigned u16_at(const uint8_t *image, int reg) { return get_le16(image + reg); }

}  // namespace

void board_readings_from_image(const uint8_t *image, BoardReadings *r) {
  // The offsets are register numbers, so the image must start at register 0.
  for (const ReadingRow &row : READINGS) r->*row.field = row.convert(u16_at(image, row.reg));
  r->charger_on = (image[REG_CHARGER] & CHARGER_ON) != 0;
  r->fan_percent = fan_percent(image[REG_FAN] & FAN_MASK);
  r->flash_error = (image[REG_ERROR_FLAGS] & ERROR_FLASH) != 0;
  r->adc_error = (image[REG_ERROR_FLAGS] & ERROR_ADC) != 0;
  for (int n = 0; n < IO_LINES; n++) {
    // Bit n belongs to line n: a direction byte of 0x05 makes indexes 0 and 2 inputs.
    r->io_input[n] = (image[REG_IO_DIRECTION] & (1 << n)) != 0;
    r->io_output_high[n] = (image[REG_IO_OUTPUT] & (1 << n)) != 0;
    r->io_value[n] = u16_at(image, REG_IO_INPUTS + 2 * n);
  }
  // The flags are separate bits, so several sources can be set at once.
  const int sources = image[REG_WAKE_SOURCES];
  r->wake_rtc = (sources & WAKE_RTC) != 0;
  r->wake_solar = (sources & WAKE_SOLAR) != 0;
  r->wake_battery = (sources & WAKE_BATTERY) != 0;
  r->fw_rev = image[REG_FW_REV];
  r->btldr_rev = image[REG_BTLDR_REV];
  r->pcb_rev = image[REG_PCB_REV];
  r->pcba = image[REG_PCBA];
  r->pcode = u16_at(image, REG_PCODE);
  r->i2c_address = image[REG_I2C_ADDR];
}

Status board_read_readings(BoardReadings *readings) {
  uint8_t image[REGISTER_IMAGE_SIZE] = {};
  Status r = board_read_application(0, REGISTER_IMAGE_SIZE, image);
  // Returning here keeps the zero-filled image from being decoded as real readings.
  if (failed(r)) return r;
  board_readings_from_image(image, readings);
  return Status::Ok;
}

Status read_reading(Reading id, float *value) {
  const ReadingRow &row = reading_row(id);
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  // The register's two bytes land at the start of block, so the decoding below uses offset 0, not
  // row.reg.
  Status r = board_read_application(row.reg, 2, block);
  if (failed(r)) return r;
  *value = row.convert(get_le16(block));
  return Status::Ok;
}

Status read_io_inputs(unsigned values[IO_LINES]) {
  // Ten bytes: the four counts and the two that follow them.
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = board_read_application(REG_IO_INPUTS, 10, block);
  if (failed(r)) return r;
  // Each count takes two bytes, so index 3 uses bytes 6 and 7, and the last two bytes fetched are
  // ignored.
  for (int n = 0; n < IO_LINES; n++) values[n] = get_le16(block + 2 * n);
  return Status::Ok;
}

Status read_io_directions(bool input[IO_LINES]) {
  uint8_t block[REGISTER_IMAGE_SIZE] = {};
  Status r = board_read_application(REG_IO_DIRECTION, 1, block);
  if (failed(r)) return r;
  // Uses the same bit order as the full image: 0x0A gives false, true, false, true.
  for (int n = 0; n < IO_LINES; n++) input[n] = (block[0] & (1 << n)) != 0;
  return Status::Ok;
}
