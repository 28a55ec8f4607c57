// The JSON forms of the reports: the same board and RTC reads as the text
// reports, the same failure lines, one document written to `out` on
// success. Keys and shapes are described by tarnlet.schema.json.
#pragma once

#include "bus/status.h"

#include <cstdio>

struct BoardReadings;
struct JsonWriter;
struct RtcTime;

// Reads the board's register image as board_read_readings does and, when
// that worked, writes one object whose members `members` writes.
Status board_readings_document(FILE *out, void (*members)(JsonWriter *, const BoardReadings &));

Status status_json(FILE *out);
Status battery_v_json(FILE *out);
Status solar_v_json(FILE *out);
Status current_5v_json(FILE *out);
Status current_solar_json(FILE *out);
Status temp_json(FILE *out);
Status io_inputs_json(FILE *out);
Status io_direction_json(FILE *out);
Status read_wake_up_sources_json(FILE *out);
// The members of -read_wake_up_sources's object (for documents that hold one).
void wake_up_sources_members(JsonWriter *w, const BoardReadings &board, const RtcTime &rtc);
Status rtc_status_json(FILE *out);
// Like the text command: stores the address found and returns it, or 255.
int i2c_find_json(int *current_address, FILE *out);

// Commands that change something, with what they set: they run as in text
// (their lines then go where the front end sends standard output) and, when
// they worked, print {"ok": true, ...}.
Status fan_speed_json(int speed, FILE *out);
Status charger_on_json(float volts, float amps, FILE *out);
Status sleep_json(int seconds, FILE *out);
Status power_cycle_json(int seconds, FILE *out);

// What another command that changes something prints when it worked:
// {"ok": true}.
void ok_json(FILE *out);
// The same with the firmware file that was written.
void fw_update_ok_json(FILE *out, const char *path);
