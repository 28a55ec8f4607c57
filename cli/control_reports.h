// The commands that change the board's settings: one board/control call
// each, whose outcome is said on `text` as the board's own tool says it and,
// with a `document` (under --json), also written there as JSON when the
// command worked.
#pragma once

#include "bus/status.h"

#include <cstdio>

struct ControlOutcome;

// A control command's failure line on `text` (the board link has said what
// failed on the bus); its Status.
Status say_outcome(FILE *text, const ControlOutcome &o);

// {"ok": true, "fan_percent": N}
Status fan_speed_command(int speed, FILE *text, FILE *document);
Status io_set_direction_command(int io, int direction, FILE *text);
Status io_out_command(int io, int level, FILE *text);
Status charger_off_command(FILE *text);
// "Charger enabled(...)" in text, or {"ok": true, "charge_v": .., "charge_a": ..};
// its failure lines the same in both.
Status charger_on_command(float volts, float amps, FILE *text, FILE *document);
