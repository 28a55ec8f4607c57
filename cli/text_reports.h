// The telemetry reports in text: one board read each (board/telemetry.h),
// printed as the board's own tool prints them.
#pragma once

#include "bus/status.h"

struct BoardReadings;

Status temp_report();
Status current_5v_report();
Status current_solar_report();
Status solar_v_report();
Status battery_v_report();
Status status_report();
Status io_inputs_report();
Status io_direction_report();

// The charger line of the status block and of -sleep's listing.
void print_charger_line(const BoardReadings &r);

// The failure line of a read that failed, after the board link's own:
// "Error: Read Failed" when `r` is not 0. Returns `r`.
Status say_read_failed(Status r);
// board_check_application before a command that reads nothing else first,
// with the failure line.
Status check_reported();
