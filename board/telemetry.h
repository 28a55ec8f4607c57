// The telemetry reports in text: one board read each (board/readings.h),
// printed.
#pragma once

#include "board/readings.h"
#include "bus/status.h"

Status temp_report();
Status current_5v_report();
Status current_solar_report();
Status solar_v_report();
Status battery_v_report();
Status status_report();
Status io_inputs_report();
Status io_direction_report();

// The charger line of the status block.
void print_charger_line(const BoardReadings &r);
