// The telemetry reports: one board read each, converted and printed.
#pragma once

#include "bus/status.h"

#include <cstdint>

Status temp_report();
Status current_5v_report();
Status current_solar_report();
Status solar_v_report();
Status battery_v_report();
Status status_report();
Status io_inputs_report();
Status io_direction_report();

// board_read in Application mode; prints "Error: Read Failed" when it fails.
Status read_reported(int reg, int length, uint8_t *block);
// The 72-byte register image with its signature checked; prints "Error: Read
// Failed" when the read or the check fails.
Status read_checked_image(uint8_t *image);

// The charger line of the status block, from a 72-byte register image.
void print_charger_line(const uint8_t *image);
