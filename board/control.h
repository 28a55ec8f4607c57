// The commands that change the board's settings or cut the Pi's power.
#pragma once

#include "bus/status.h"

Status fan_speed_command(int speed);
Status io_set_direction_command(int io, int direction);
Status io_out_command(int io, int level);
Status charger_off_command();
Status charger_on_command(float volts, float amps);
Status sleep_command(int seconds);
Status power_cycle_command(int seconds);
