// The power-event settings: the battery voltage NUT is told is low, the
// voltages the board is to wake the Pi at after NUT's power cut, how long the
// board waits before that cut, whether the shutdown hook may ask for that cut
// at all, and how long NUT is served the last state while the board gives
// none. One file of NAME=VALUE lines; the first five names must be there
// once, the others may be, and nothing else.
#pragma once

#include "bus/status.h"
#include "mqtt/settings.h"
#include "schedule/schedule.h"

#include <cstdio>

struct NutConfig {
  int low_battery_cv;     // centivolts: at or below it the battery is low
  int battery_wake_cv;    // centivolts; 0: the battery does not wake the Pi
  int solar_wake_cv;      // centivolts; 0: the solar panel does not wake the Pi
  int power_off_delay_s;  // seconds from the request to the power cut
  int board_address;      // where the board answers, unless -i2c_addr says
  int nut_kill_power;     // 1: the shutdown hook cuts the power when NUT asks
  // The state script keeps the last state through this many failed runs in
  // a row, and while it is no older than this.
  int state_grace_runs;
  int state_grace_s;
  ScheduleSettings schedule;  // the optional schedule keys (cli/schedule_settings.h)
  MqttSettings mqtt;          // the MQTT bridge's keys (mqtt/settings.h)
};

// The file --nut and the other readers read: the installed one unless
// --nut-config names another.
const char *nut_config_path();
// --nut-config: a file named on the command line, which has to be there.
void nut_config_name(const char *path);

// Reads and checks the file. It must be a regular file owned by root or by
// the user running the tool and writable by nobody else, since the tool runs
// as root at shutdown on what it says. Names it does not hold take their
// defaults; so do all when the installed file is missing (a named file that
// is missing is an error). On failure it says on standard error what is
// wrong and where, and returns 1.
Status nut_config_read(const char *path, NutConfig *config);

// Says on standard error when the settings leave only the push button to
// wake the Pi after a power cut (both voltage wake-ups 0).
void nut_config_warn_about_wakes(const char *path, const NutConfig &config);

// --settings-address: the board_address of the settings file into *address.
Status nut_config_board_address(int *address);

// --nut-settings: every setting as NAME=VALUE, one a line, with the value
// in force (the file's or the default), in the file's own notation.
Status nut_settings_command(FILE *out);
