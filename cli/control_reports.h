// The commands that change the board's settings or cut the Pi's power: one
// board/control call each, whose outcome is said on `text` as the board's
// own tool says it and, with a `document` (under --json), also written there
// as JSON when the command worked.
#pragma once

#include "bus/status.h"

#include <cstdio>

// {"ok": true, "fan_percent": N}
Status fan_speed_command(int speed, FILE *text, FILE *document);
Status io_set_direction_command(int io, int direction, FILE *text);
Status io_out_command(int io, int level, FILE *text);
Status charger_off_command(FILE *text);
// "Charger enabled(...)" in text, or {"ok": true, "charge_v": .., "charge_a": ..};
// its failure lines the same in both.
Status charger_on_command(float volts, float amps, FILE *text, FILE *document);
// Its lines in both forms, then {"ok": true, "delay_s": D}. `rtc_wakes`,
// asked only when the board has its RTC source on, says whether the RTC
// still has a wake-up to come (null: the board's bit alone).
Status sleep_command(int seconds, bool (*rtc_wakes)(), FILE *text, FILE *document);
Status power_cycle_command(int seconds, FILE *text, FILE *document);
