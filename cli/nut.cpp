#include "cli/nut.h"

#include "board/link.h"
#include "board/readings.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "cli/power_reports.h"
#include "cli/settings_file.h"
#include "cli/text_reports.h"
#include "maintenance/firmware.h"
#include "platform/platform.h"
#include "power/wake.h"

#include <cstdint>
#include <cstdio>

namespace {

static_assert(VOLTS_DECIMALS == 2, "the settings hold volts in hundredths");

// A voltage in hundredths as the file prints it, so that every comparison
// agrees with the figures the file shows: a battery shown at the low
// threshold is low.
int hundredths(float value) {
  char text[32];
  snprintf(text, sizeof text, "%.*f", VOLTS_DECIMALS, double(value));
  const char *p = text;
  bool negative = *p == '-';
  if (negative) p++;
  int n = 0;
  for (; *p; p++)
    if (*p >= '0' && *p <= '9') n = n * 10 + (*p - '0');
  return negative ? -n : n;
}

// The settings, and the board at their address unless the command line
// named one.
Status read_settings(bool address_given, Settings *settings) {
  if (failed(settings_load(settings))) return Status::Failed;
  if (!address_given) set_board_address(setting_number(*settings, Key::BoardAddress));
  return Status::Ok;
}

// A reading as its NUT variable.
void nut_variable(FILE *out, const BoardReadings &b, Reading id) {
  const ReadingRow &row = reading_row(id);
  fprintf(out, "%s: %.*f\n", row.nut, row.decimals, double(reading_value(b, id)));
}

}  // namespace

Status nut_state_clock_command(FILE *out) {
  const int64_t hold_us = firmware_hold_bound_us();
  fprintf(out, "boot_seconds=%lld\n", (long long)(platform_uptime_us() / 1000000));
  fprintf(out, "firmware_update_max_seconds=%lld\n", (long long)((hold_us + 999999) / 1000000));
  return Status::Ok;
}

NutPower nut_power(const BoardReadings &b, int low_battery_cv) {
  // On line: the panel stands above the battery and the charger is on, so
  // the panel carries the Pi and charges the battery.
  return {b.charger_on && hundredths(b.solar_v) > hundredths(b.battery_v),
          hundredths(b.battery_v) <= low_battery_cv};
}

void nut_status_text(const NutPower &p, char *out, size_t size) {
  snprintf(out, size, "%s%s%s", p.charging ? "OL" : "OB", p.low ? " LB" : "", p.charging ? " CHRG" : "");
}

Status nut_report(bool address_given, FILE *out) {
  static Settings settings;
  uint8_t image[REGISTER_IMAGE_SIZE] = {};
  // `out` goes to the state file NUT reads: it carries the state alone, and
  // the lines of a failed read go to standard error, as under --metrics.
  bus_set_failure_sink(transfer_failures_on(stderr));
  if (failed(read_settings(address_given, &settings))) return Status::Failed;
  const int low_battery_cv = setting_number(settings, Key::LowBatteryVolts);
  Status r = board_read(0, REGISTER_IMAGE_SIZE, image, BoardMode::Application);
  if (failed(r)) {
    // The board link has said what failed.
    fputs("tarnlet: --nut: no state printed\n", stderr);
    return r;
  }
  if (!board_signature_ok(image, BoardMode::Application)) {
    fprintf(stderr,
            "tarnlet: --nut: the board at address 0x%02x does not answer with its application "
            "firmware's signature; no state printed\n",
            board_address());
    return Status::Failed;
  }

  BoardReadings b;
  board_readings_from_image(image, &b);
  const NutPower power = nut_power(b, low_battery_cv);
  const bool charging = power.charging;

  // NUT's names for a charger's state are charging, discharging, floating
  // and resting. With the charger off, or the panel below the battery, the
  // battery carries the Pi alone.
  fprintf(out, "battery.charger.status: %s\n", charging ? "charging" : "discharging");
  nut_variable(out, b, Reading::BatteryV);
  fprintf(out, "battery.voltage.low: %d.%02d\n", low_battery_cv / 100, low_battery_cv % 100);
  // The identity header names no maker. dummy-ups takes the device's maker
  // and model from the ups.* names and shows them under both.
  char model[40];
  snprintf(model, sizeof model, "PCODE %u PCB %d.%d", b.pcode, rev_major(b.pcb_rev),
           rev_minor(b.pcb_rev));
  fprintf(out, "device.mfr: unknown\n");
  fprintf(out, "device.model: %s\n", model);
  nut_variable(out, b, Reading::SolarA);
  nut_variable(out, b, Reading::SolarV);
  nut_variable(out, b, Reading::Current5V);
  fprintf(out, "ups.firmware: %d.%d\n", rev_major(b.fw_rev), rev_minor(b.fw_rev));
  fprintf(out, "ups.mfr: unknown\n");
  fprintf(out, "ups.model: %s\n", model);
  char status[16];
  nut_status_text(power, status, sizeof status);
  fprintf(out, "ups.status: %s\n", status);
  nut_variable(out, b, Reading::TemperatureC);
  // A state cut short (a full disk under the file it goes to) must not pass
  // for a whole one.
  if (fflush(out) != 0 || ferror(out)) {
    perror("tarnlet: --nut: standard output");
    return Status::Failed;
  }
  return Status::Ok;
}

Status nut_kill_power_command(bool address_given, FILE *text) {
  static Settings settings;
  if (failed(read_settings(address_given, &settings))) return Status::Failed;
  settings_warn_about_wakes(settings);
  // An RTC wake-up the user has armed stays armed.
  Status r = set_wake_up_sources_keeping_rtc_command(float(setting_number(settings, Key::SolarWakeVolts) / 100.0),
                                                     float(setting_number(settings, Key::BatteryWakeVolts) / 100.0),
                                                     text);
  r |= sleep_command(setting_number(settings, Key::PowerOffDelaySeconds), rtc_wake_armed, text, nullptr);
  return r;
}
