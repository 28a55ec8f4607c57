// The telemetry reports in text: one board read each (board/telemetry.h),
// printed on `out` as the board's own tool prints them.
#pragma once

#include "bus/failure_lines.h"
#include "bus/status.h"

#include <cstdio>

struct BoardReadings;

Status temp_report(FILE *out);
Status current_5v_report(FILE *out);
Status current_solar_report(FILE *out);
Status solar_v_report(FILE *out);
Status battery_v_report(FILE *out);
Status status_report(FILE *out);
Status io_inputs_report(FILE *out);
Status io_direction_report(FILE *out);

// The charger line of the status block and of -sleep's listing.
void print_charger_line(FILE *out, const BoardReadings &r);

// The failure line of a read that failed, after the board link's own:
// "Error: Read Failed" when `r` is not 0. Returns `r`.
Status say_read_failed(FILE *out, Status r);
// board_check_application before a command that reads nothing else first,
// with the failure line.
Status check_reported(FILE *out);

// The bus's and the board link's failed transfers as the run's bare lines
// ("Error: I2C read error") on `out`, each where it happens among the
// command's lines.
TransferFailureSink transfer_failures_on(FILE *out);
