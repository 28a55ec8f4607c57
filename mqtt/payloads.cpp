#include "mqtt/payloads.h"

#include "board/link.h"
#include "board/telemetry.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/options.h"
#include "cli/version.h"
#include "rtc/clock_sync.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// A JsonWriter's document as a string.
struct Document {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  JsonWriter w;
  Document() { json_document_begin(&w, out); }
  std::string finish() {
    json_document_end(&w);
    fclose(out);
    std::string s(text, size);
    free(text);
    // One line, without the newline the writer ends a document with.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
};

void utc_member(JsonWriter *w, const char *key, bool has, time_t t) {
  json_key(w, key);
  struct tm tm;
  char text[32];
  if (!has || !gmtime_r(&t, &tm) || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) {
    json_null(w);
    return;
  }
  json_string(w, text);
}

void rtc_time_member(JsonWriter *w, const BridgeReading &r) {
  json_key(w, "rtc_time");
  // The RTC keeps the system's local time and no zone, as -rtc_status shows it.
  if (!r.rtc_ok || !r.rtc.osc_running || !r.rtc.time_valid) {
    json_null(w);
    return;
  }
  char text[40];
  snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", r.rtc.year, r.rtc.month, r.rtc.day, r.rtc.hour,
           r.rtc.minute, r.rtc.second);
  json_string(w, text);
}

}  // namespace

std::string state_payload(const BridgeReading &r) {
  Document d;
  JsonWriter *w = &d.w;
  if (!r.ok) {
    json_member_string(w, "error", r.error);
    utc_member(w, "read_at_utc", true, r.at);
    return d.finish();
  }
  json_member_null(w, "error");
  status_members(w, r.board);
  char status[16];
  nut_status_text(r.power, status, sizeof status);
  json_member_string(w, "ups_status", status);
  rtc_time_member(w, r);
  json_key(w, "wake_up_sources");
  if (r.rtc_ok) {
    json_object_begin(w);
    wake_up_sources_members(w, r.board, r.rtc);
    json_object_end(w);
  } else {
    json_null(w);
  }
  utc_member(w, "next_sleep_utc", r.has_next_sleep, r.next_sleep);
  utc_member(w, "next_wake_utc", r.has_next_wake, r.next_wake);
  utc_member(w, "read_at_utc", true, r.at);
  return d.finish();
}

// Home Assistant's device classes, state classes and units. The templates
// read the state's members by the names -status --json gives them.
const Entity ENTITIES[] = {
    {"sensor", "battery_v", "Battery voltage", "voltage", "measurement", "V", "{{ value_json.battery_v }}",
     nullptr, nullptr, false},
    {"sensor", "solar_v", "Solar panel voltage", "voltage", "measurement", "V", "{{ value_json.solar_v }}",
     nullptr, nullptr, false},
    {"sensor", "solar_a", "Solar panel current", "current", "measurement", "A", "{{ value_json.solar_a }}",
     nullptr, nullptr, false},
    {"sensor", "current_5v_a", "5 V output current", "current", "measurement", "A",
     "{{ value_json.current_5v_a }}", nullptr, nullptr, false},
    {"sensor", "temperature_c", "Board temperature", "temperature", "measurement", "°C",
     "{{ value_json.temperature_c }}", nullptr, nullptr, false},
    {"sensor", "charge_v", "Charger voltage setting", "voltage", nullptr, "V", "{{ value_json.charge_v }}",
     "diagnostic", nullptr, false},
    {"sensor", "charge_a", "Charger current setting", "current", nullptr, "A", "{{ value_json.charge_a }}",
     "diagnostic", nullptr, false},
    {"sensor", "fan_percent", "Fan speed", nullptr, "measurement", "%",
     "{{ value_json.fan_percent if value_json.fan_percent is not none else 0 }}", nullptr, "mdi:fan", false},
    {"sensor", "ups_status", "Power status", nullptr, nullptr, nullptr, "{{ value_json.ups_status }}", nullptr,
     "mdi:power-plug-battery", false},
    {"sensor", "next_sleep", "Next scheduled sleep", "timestamp", nullptr, nullptr,
     "{{ value_json.next_sleep_utc }}", nullptr, nullptr, false},
    {"sensor", "next_wake", "Next scheduled wake", "timestamp", nullptr, nullptr,
     "{{ value_json.next_wake_utc }}", nullptr, nullptr, false},
    {"sensor", "read_at", "Last reading", "timestamp", nullptr, nullptr, "{{ value_json.read_at_utc }}",
     "diagnostic", nullptr, false},
    {"binary_sensor", "charging", "Charging", "battery_charging", nullptr, nullptr,
     "{{ 'ON' if 'CHRG' in value_json.ups_status.split() else 'OFF' }}", nullptr, nullptr, false},
    {"binary_sensor", "on_battery", "On battery", nullptr, nullptr, nullptr,
     "{{ 'ON' if 'OB' in value_json.ups_status.split() else 'OFF' }}", nullptr, "mdi:battery-arrow-down", false},
    {"binary_sensor", "low_battery", "Low battery", "battery", nullptr, nullptr,
     "{{ 'ON' if 'LB' in value_json.ups_status.split() else 'OFF' }}", nullptr, nullptr, false},
    {"binary_sensor", "charger_on", "Charger", nullptr, nullptr, nullptr,
     "{{ 'ON' if value_json.charger_on else 'OFF' }}", nullptr, "mdi:battery-charging", false},
    {"binary_sensor", "flash_error", "Flash error", "problem", nullptr, nullptr,
     "{{ 'ON' if value_json.flash_error else 'OFF' }}", "diagnostic", nullptr, false},
    {"binary_sensor", "adc_error", "ADC error", "problem", nullptr, nullptr,
     "{{ 'ON' if value_json.adc_error else 'OFF' }}", "diagnostic", nullptr, false},
    {"select", "fan", "Fan", nullptr, nullptr, nullptr,
     "{{ value_json.fan_percent if value_json.fan_percent is not none else 'off' }}", nullptr, "mdi:fan",
     true},
    {"switch", "charger", "Charger", nullptr, nullptr, nullptr,
     "{{ 'ON' if value_json.charger_on else 'OFF' }}", nullptr, "mdi:battery-charging", true},
};
const int ENTITY_COUNT = int(sizeof ENTITIES / sizeof ENTITIES[0]);

std::vector<std::string> fan_options() {
  std::vector<std::string> options = {"off"};
  const std::string speeds = find_option("-fan_speed")->value_names;  // 50|75|100
  for (size_t start = 0; start <= speeds.size();) {
    const size_t bar = std::min(speeds.find('|', start), speeds.size());
    options.push_back(speeds.substr(start, bar - start));
    start = bar + 1;
  }
  return options;
}

std::string fan_options_text() {
  std::string text;
  for (const std::string &o : fan_options()) text += (text.empty() ? "" : ", ") + o;
  return text;
}

int fan_option_speed(const std::string &payload) {
  const std::vector<std::string> options = fan_options();
  const auto chosen = std::find(options.begin(), options.end(), payload);
  if (chosen == options.end()) return -1;
  return chosen == options.begin() ? 0 : atoi(chosen->c_str());
}

std::string discovery_topic(const BridgeTopics &t, const Entity &e) {
  return t.discovery_prefix + "/" + e.component + "/" + t.device_id + "/" + e.object_id + "/config";
}

std::string discovery_payload(const BridgeTopics &t, const Entity &e, const BoardReadings &b,
                              const char *device_name) {
  Document d;
  JsonWriter *w = &d.w;
  json_member_string(w, "name", e.name);
  json_member_string(w, "unique_id", (t.device_id + "_" + e.object_id).c_str());
  json_member_string(w, "state_topic", t.state().c_str());
  json_member_string(w, "value_template", e.value_template);
  json_member_string(w, "availability_topic", t.availability().c_str());
  json_member_string(w, "payload_available", "online");
  json_member_string(w, "payload_not_available", "offline");
  if (e.device_class) json_member_string(w, "device_class", e.device_class);
  if (e.state_class) json_member_string(w, "state_class", e.state_class);
  if (e.unit) json_member_string(w, "unit_of_measurement", e.unit);
  if (e.entity_category) json_member_string(w, "entity_category", e.entity_category);
  if (e.icon) json_member_string(w, "icon", e.icon);
  json_member_int(w, "qos", 1);
  const std::string component = e.component;
  if (component == "select") {
    json_member_string(w, "command_topic", t.fan_command().c_str());
    json_key(w, "options");
    json_array_begin(w);
    for (const std::string &o : fan_options()) json_string(w, o.c_str());
    json_array_end(w);
  } else if (component == "switch") {
    json_member_string(w, "command_topic", t.charger_command().c_str());
    json_member_string(w, "payload_on", "ON");
    json_member_string(w, "payload_off", "OFF");
  }
  json_key(w, "device");
  json_object_begin(w);
  json_key(w, "identifiers");
  json_array_begin(w);
  json_string(w, t.device_id.c_str());
  json_array_end(w);
  json_member_string(w, "name", device_name);
  char text[64];
  // The identity header names no maker: the model is what it tells.
  snprintf(text, sizeof text, "PCODE %u PCB %d.%d", b.pcode, rev_major(b.pcb_rev), rev_minor(b.pcb_rev));
  json_member_string(w, "model", text);
  json_member_revision(w, "sw_version", b.fw_rev);
  json_member_revision(w, "hw_version", b.pcb_rev);
  json_object_end(w);
  json_key(w, "origin");
  json_object_begin(w);
  json_member_string(w, "name", "tarnlet-mqtt");
  json_member_string(w, "sw_version", TOOL_VERSION_TEXT);
  json_object_end(w);
  return d.finish();
}

std::string device_id(const char *machine_id, int board_address) {
  char text[96];
  snprintf(text, sizeof text, "tarnlet_%.12s_%02x", machine_id, unsigned(board_address));
  return text;
}
