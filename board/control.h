// The commands that change the board's settings or cut the Pi's power.
#pragma once

#include "bus/status.h"

Status fan_speed_command(int speed);
Status io_set_direction_command(int io, int direction);
Status io_out_command(int io, int level);
Status charger_off_command();
Status charger_on_command(float volts, float amps);
// `rtc_wakes`, asked only when the board has its RTC source on, says
// whether the RTC still has a wake-up to come (null: the board's bit alone).
Status sleep_command(int seconds, bool (*rtc_wakes)());
Status power_cycle_command(int seconds);

// The fan code that -fan_speed sends for a speed in percent: FAN_50,
// FAN_75 or FAN_100, FAN_OFF for any other value.
int fan_code(int speed);
// The delay that -sleep and -power_cycle send, 0 to 255 seconds.
int clamp_delay(int seconds);
// -charger_on in its steps: the range checks, which print their message and
// give 1; then the settings sent, the charger enabled and the settings the
// board reports back, read into *set_volts and *set_amps.
Status charger_check(float volts, float amps);
Status charger_set(float volts, float amps, float *set_volts, float *set_amps);
// The line -charger_on prints when a step of charger_set failed.
constexpr const char CHARGER_FAILED[] = "Failed to enable battery charger";
