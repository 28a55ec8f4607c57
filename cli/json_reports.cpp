#include "cli/json_reports.h"

#include "board/readings.h"
#include "board/telemetry.h"
#include "cli/json_writer.h"
#include "cli/text_reports.h"
#include "rtc/chip.h"
#include "rtc/clock_sync.h"
#include "power/wake.h"

namespace {

const char *const IO_KEYS[IO_LINES] = {"io_1", "io_2", "io_3", "io_4"};

// A document of one number.
Status single_reading(FILE *text, FILE *out, Reading id) {
  float value = 0;
  Status r = say_read_failed(text, read_reading(id, &value));
  if (failed(r)) return r;
  JsonWriter w;
  json_document_begin(&w, out);
  json_member_reading(&w, id, value);
  json_document_end(&w);
  return Status::Ok;
}

// Alarm 0 as {"month": .., "day": .., "hour": .., "minute": .., "second": ..}
// when it is armed and the board takes the RTC as a wake-up source, else null.
void alarm_member(JsonWriter *w, const RtcTime &rtc, bool wake_rtc) {
  json_key(w, "rtc_alarm");
  if (rtc.alarm0_enabled && rtc_alarm_has_fired(rtc)) rtc_say_alarm_fired(rtc, "it wakes nothing more");
  if (!(rtc_alarm_armed(rtc) && wake_rtc)) {
    json_null(w);
    return;
  }
  json_object_begin(w);
  json_member_int(w, "month", rtc.alarm_month);
  json_member_int(w, "day", rtc.alarm_day);
  json_member_int(w, "hour", rtc.alarm_hour);
  json_member_int(w, "minute", rtc.alarm_minute);
  json_member_int(w, "second", rtc.alarm_second);
  json_object_end(w);
}

// A power-fail stamp {"month", "day", "hour", "minute"}, or null for one
// that holds no date.
void stamp_member(JsonWriter *w, const char *key, const RtcStamp &stamp) {
  json_key(w, key);
  if (!stamp.valid) {
    json_null(w);
    return;
  }
  json_object_begin(w);
  json_member_int(w, "month", stamp.month);
  json_member_int(w, "day", stamp.day);
  json_member_int(w, "hour", stamp.hour);
  json_member_int(w, "minute", stamp.minute);
  json_object_end(w);
}

// PWRFAIL: null while it is clear, else when the supply went and came back.
void power_fail_member(JsonWriter *w, bool failed, const RtcStamp &down, const RtcStamp &up) {
  json_key(w, "rtc_power_fail");
  if (!failed) {
    json_null(w);
    return;
  }
  json_object_begin(w);
  stamp_member(w, "power_down", down);
  stamp_member(w, "power_up", up);
  json_object_end(w);
}

// A reading of `r` when `enabled`, else null under its key.
void reading_or_null(JsonWriter *w, const BoardReadings &r, Reading id, bool enabled) {
  if (enabled)
    json_member_reading(w, id, reading_value(r, id));
  else
    json_member_null(w, reading_row(id).json_key);
}

void reading_of(JsonWriter *w, const BoardReadings &r, Reading id) {
  json_member_reading(w, id, reading_value(r, id));
}


}  // namespace

void json_member_reading(JsonWriter *w, Reading id, float value) {
  const ReadingRow &row = reading_row(id);
  json_member_fixed(w, row.json_key, double(value), row.decimals);
}

void json_member_fan(JsonWriter *w, int percent) {
  if (percent)
    json_member_int(w, "fan_percent", percent);
  else
    json_member_null(w, "fan_percent");
}

void json_ok_begin(JsonWriter *w, FILE *out) {
  json_document_begin(w, out);
  json_member_bool(w, "ok", true);
}

namespace {

void ok_document(FILE *out, const char *path) {
  JsonWriter w;
  json_ok_begin(&w, out);
  if (path) json_member_string(&w, "file", path);
  json_document_end(&w);
}

}  // namespace

Status board_readings_document(FILE *text, FILE *out,
                               void (*members)(JsonWriter *, const BoardReadings &)) {
  BoardReadings r;
  Status status = say_read_failed(text, board_read_readings(&r));
  if (failed(status)) return status;
  JsonWriter w;
  json_document_begin(&w, out);
  members(&w, r);
  json_document_end(&w);
  return Status::Ok;
}

void status_members(JsonWriter *w, const BoardReadings &r) {
  reading_of(w, r, Reading::BatteryV);
  json_member_bool(w, "charger_on", r.charger_on);
  reading_or_null(w, r, Reading::ChargeV, r.charger_on);
  reading_or_null(w, r, Reading::ChargeA, r.charger_on);
  reading_of(w, r, Reading::SolarV);
  reading_of(w, r, Reading::SolarA);
  reading_of(w, r, Reading::Current5V);
  json_member_fan(w, r.fan_percent);
  reading_of(w, r, Reading::TemperatureC);
  reading_of(w, r, Reading::TemperatureF);
  json_member_bool(w, "flash_error", r.flash_error);
  json_member_bool(w, "adc_error", r.adc_error);
}

namespace {

// IO_1 to IO_4: their input counts, or with `directions` "in" or "out".
Status io_document(FILE *text, FILE *out, bool directions) {
  unsigned values[IO_LINES];
  bool input[IO_LINES];
  Status r = say_read_failed(text, directions ? read_io_directions(input) : read_io_inputs(values));
  if (failed(r)) return r;
  JsonWriter w;
  json_document_begin(&w, out);
  for (int n = 0; n < IO_LINES; n++) {
    if (directions)
      json_member_string(&w, IO_KEYS[n], input[n] ? "in" : "out");
    else
      json_member_int(&w, IO_KEYS[n], values[n]);
  }
  json_document_end(&w);
  return Status::Ok;
}

}  // namespace

Status status_json(FILE *text, FILE *out) { return board_readings_document(text, out, status_members); }

Status battery_v_json(FILE *text, FILE *out) { return single_reading(text, out, Reading::BatteryV); }
Status solar_v_json(FILE *text, FILE *out) { return single_reading(text, out, Reading::SolarV); }
Status current_5v_json(FILE *text, FILE *out) { return single_reading(text, out, Reading::Current5V); }
Status current_solar_json(FILE *text, FILE *out) { return single_reading(text, out, Reading::SolarA); }
Status temp_json(FILE *text, FILE *out) { return single_reading(text, out, Reading::TemperatureC); }

Status io_inputs_json(FILE *text, FILE *out) { return io_document(text, out, false); }
Status io_direction_json(FILE *text, FILE *out) { return io_document(text, out, true); }

void wake_up_sources_members(JsonWriter *w, const BoardReadings &r, const RtcTime &rtc) {
  json_member_bool(w, "push_button", true);
  reading_or_null(w, r, Reading::SolarWakeV, r.wake_solar);
  reading_or_null(w, r, Reading::BatteryWakeV, r.wake_battery);
  alarm_member(w, rtc, r.wake_rtc);
}

Status read_wake_up_sources_json(FILE *text, FILE *out) {
  BoardReadings r;
  RtcTime rtc;
  Status status = say_read_failed(text, wake_up_sources_read(&r, &rtc));
  if (failed(status)) return status;
  JsonWriter w;
  json_document_begin(&w, out);
  wake_up_sources_members(&w, r, rtc);
  json_document_end(&w);
  return Status::Ok;
}

Status rtc_status_json(FILE *text, FILE *out) {
  RtcStatus s;
  Status status = say_read_failed(text, rtc_status_read(&s));
  if (failed(status)) return status;
  const RtcTime &rtc = s.rtc;
  RtcStamp down = {}, up = {};
  if (rtc.power_failed) {
    status = rtc_read_power_fail(&down, &up);
    if (failed(status)) return say_read_failed(text, status);
  }
  JsonWriter w;
  json_document_begin(&w, out);
  json_member_bool(&w, "rtc_running", rtc.osc_running != 0);
  json_key(&w, "rtc_time");
  const bool invalid = rtc.osc_running && !rtc.time_valid;
  if (invalid) rtc_time_unusable(rtc);
  if (rtc.osc_running && !invalid) {
    // The RTC keeps the system's local time and no zone.
    char text[40];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", rtc.year, rtc.month, rtc.day,
             rtc.hour, rtc.minute, rtc.second);
    json_string(&w, text);
  } else {
    json_null(&w);
  }
  alarm_member(&w, rtc, s.wake_rtc);
  power_fail_member(&w, rtc.power_failed != 0, down, up);
  json_document_end(&w);
  return status_of(!invalid);
}

void ok_json(FILE *out) { ok_document(out, nullptr); }
void fw_update_ok_json(FILE *out, const char *path) { ok_document(out, path); }
