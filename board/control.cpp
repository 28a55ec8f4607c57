#include "board/control.h"

// Not built yet.
Status fan_speed_command(int) { return 1; }
Status io_set_direction_command(int, int) { return 1; }
Status io_out_command(int, int) { return 1; }
Status charger_off_command() { return 1; }
Status charger_on_command(float, float) { return 1; }
Status sleep_command(int) { return 1; }
Status power_cycle_command(int) { return 1; }
