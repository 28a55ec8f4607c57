// The power-event settings: the battery voltage NUT is told is low, the
// voltages the board is to wake the Pi at after NUT's power cut, and how long
// the board waits before that cut. One file of NAME=VALUE lines; every name
// must be there once, and nothing else.
#pragma once

#include "bus/status.h"
#include "schedule/schedule.h"

struct NutConfig {
  int low_battery_cv;     // centivolts: at or below it the battery is low
  int battery_wake_cv;    // centivolts; 0: the battery does not wake the Pi
  int solar_wake_cv;      // centivolts; 0: the solar panel does not wake the Pi
  int power_off_delay_s;  // seconds from the request to the power cut
  int board_address;      // where the board answers, unless -i2c_addr says
  ScheduleSettings schedule;  // the optional schedule keys (cli/schedule_settings.h)
};

// The file --nut and --nut-kill-power read: the installed one unless
// --nut-config names another.
extern const char *nut_config_path;
// Back to the installed file (each run starts from it).
void nut_config_reset();

// Reads and checks the file. It must be a regular file owned by root or by
// the user running the tool and writable by nobody else, since the tool runs
// as root at shutdown on what it says. On failure it says on standard error
// what is wrong and where, and returns 1.
Status nut_config_read(const char *path, NutConfig *config);
