// The board as a power source for Network UPS Tools.
#pragma once

#include "bus/status.h"

#include <cstddef>
#include <cstdio>

struct BoardReadings;

// The board as NUT sees it: on line when the panel stands above the battery
// and the charger is on, the battery low at or below `low_battery_cv`
// (centivolts), compared as the figures are shown.
struct NutPower {
  bool charging;  // OL and CHRG; otherwise OB
  bool low;       // LB
};
NutPower nut_power(const BoardReadings &b, int low_battery_cv);
// ups.status's value: "OL CHRG", "OB", "OB LB", ...
void nut_status_text(const NutPower &p, char *out, size_t size);

// Both read the settings file and talk to the board at its board_address,
// or at -i2c_addr's when `address_given`.

// --nut: the board's state as the variables of a dummy-ups file, one
// "name: value" a line, on `out`. When the board does not answer, or the settings
// cannot be read, it prints no variable, says why on standard error and
// fails.
Status nut_report(bool address_given, FILE *out);

// --nut-kill-power: the last step of a shutdown that NUT asked for. Arms the
// board's solar and battery wake-up sources at the configured voltages (the
// RTC is not one), then asks the board to cut the power after the configured
// delay, with the output of -set_wake_up_sources and -sleep on `text`.
Status nut_kill_power_command(bool address_given, FILE *text);

// --nut-state-clock: what the NUT state script ages the state it keeps on,
// as NAME=VALUE lines: boot_seconds, the seconds since boot (suspend
// included), which no setting of the system clock moves; and
// firmware_update_max_seconds, the longest a firmware update holds the
// board. The bus is not touched.
Status nut_state_clock_command(FILE *out);
