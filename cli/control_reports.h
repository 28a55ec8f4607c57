// The commands that change the board's settings, in text: what
// board/control did, said as the board's own tool says it.
#pragma once

#include "bus/status.h"

#include <cstdio>

struct ControlOutcome;

// A control command's failure line (the board link has said what failed on
// the bus); its Status.
Status say_outcome(const ControlOutcome &o);

Status fan_speed_command(int speed);
Status io_set_direction_command(int io, int direction);
Status io_out_command(int io, int level);
Status charger_off_command();
Status charger_on_command(float volts, float amps);
// -charger_on in text, or with a `document` in JSON: its failure lines the
// same in both, then "Charger enabled(...)" or {"ok": true, ...}.
Status charger_on_run(float volts, float amps, FILE *document);

// Their JSON forms, with what they set: they run as in text (their lines
// then go where the front end sends standard output) and, when they worked,
// print {"ok": true, ...}.
Status fan_speed_json(int speed, FILE *out);
Status charger_on_json(float volts, float amps, FILE *out);
