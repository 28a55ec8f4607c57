// The JSON forms of the reports: the same board and RTC reads as the text
// reports, the same failure lines, one document written to `out` on
// success. Keys and shapes are described by tarnlet.schema.json.
#pragma once

#include "bus/status.h"

#include <cstdio>

struct BoardReadings;
struct JsonWriter;
enum class Reading;
struct RtcTime;

// A reading under its JSON key, with its decimals (board/telemetry.h).
void json_member_reading(JsonWriter *w, Reading id, float value);
// The fan's speed in percent, a fan at 0% (off) as null.
void json_member_fan(JsonWriter *w, int percent);
// A document that begins {"ok": true.
void json_ok_begin(JsonWriter *w, FILE *out);

// Reads the board's register image as board_read_readings does and, when
// that worked, writes one object whose members `members` writes; a failure's
// lines go to `text`.
Status board_readings_document(FILE *text, FILE *out,
                               void (*members)(JsonWriter *, const BoardReadings &));

// The members of -status's object.
void status_members(JsonWriter *w, const BoardReadings &r);

// Each writes its document to `out`, and a failure's lines to `text`.
Status status_json(FILE *text, FILE *out);
Status battery_v_json(FILE *text, FILE *out);
Status solar_v_json(FILE *text, FILE *out);
Status current_5v_json(FILE *text, FILE *out);
Status current_solar_json(FILE *text, FILE *out);
Status temp_json(FILE *text, FILE *out);
Status io_inputs_json(FILE *text, FILE *out);
Status io_direction_json(FILE *text, FILE *out);
Status read_wake_up_sources_json(FILE *text, FILE *out);
// The members of -read_wake_up_sources's object (for documents that hold one).
void wake_up_sources_members(JsonWriter *w, const BoardReadings &board, const RtcTime &rtc);
Status rtc_status_json(FILE *text, FILE *out);

// What another command that changes something prints when it worked:
// {"ok": true}.
void ok_json(FILE *out);
// The same with the firmware file that was written.
void fw_update_ok_json(FILE *out, const char *path);
