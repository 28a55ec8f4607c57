// --json: the documents of the reports, the writer's escaping, failures that
// leave standard output empty, and every document checked against the
// shipped schema by python3-jsonschema and parsed by jq.
#include "cli/json_writer.h"
#include "cli/options.h"
#include "tests/board_world.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>

namespace {

const std::string SOURCE = TARNLET_SOURCE_DIR;

std::string written(void (*write)(JsonWriter *)) {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&buffer, &length);
  JsonWriter w;
  json_start(&w, out);
  write(&w);
  fclose(out);
  std::string text(buffer, length);
  free(buffer);
  return text;
}

std::string escaped(const std::string &text) {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&buffer, &length);
  json_write_string(out, text.c_str());
  fclose(out);
  std::string result(buffer, length);
  free(buffer);
  return result;
}

// A world whose RTC runs at 2026-01-01 00:00:00 with alarm 0 armed for
// 03-05 07:08:09, and whose board takes the solar voltage and the RTC as
// wake-up sources.
json wake_world() {
  BoardWorld b;
  b.u8(REG_WAKE_SOURCES, WAKE_RTC | WAKE_SOLAR).u16(REG_SOLAR_WAKE_V, 170);
  json world = b.world();
  std::vector<int> rtc = rtc_registers({2026, 1, 1, 0, 0, 0, 5});
  rtc[0x07] = 0x10;  // ALM0EN
  rtc[0x0A] = 0x09;
  rtc[0x0B] = 0x08;
  rtc[0x0C] = 0x07;
  rtc[0x0D] = 0x70 | 5;
  rtc[0x0E] = 0x05;
  rtc[0x0F] = 0x03;
  world["rtc"] = {{"registers", rtc}};
  return world;
}

json stopped_rtc_world() {
  json world = traced_world();
  world["rtc"] = {{"registers", rtc_registers({2026, 1, 1, 0, 0, 0, 5}, 0x00)}};
  world["rtc"]["registers"][0] = 0x00;
  return world;
}

// PWRFAIL set with its stamps: down 12-24 18:05, up 12-31 23:50 (in the
// 12-hour form, 11 PM); the month registers hold the weekday in bits 7:5.
json power_failed_world() {
  json world = traced_world();
  auto regs = rtc_registers({2026, 1, 1, 0, 0, 0, 5}, 0x38);
  for (auto [reg, value] : std::vector<std::pair<int, int>>{
           {0x18, 0x05}, {0x19, 0x18}, {0x1A, 0x24}, {0x1B, 0x92},
           {0x1C, 0x50}, {0x1D, 0x71}, {0x1E, 0x31}, {0x1F, 0xB2}})
    regs[reg] = value;
  world["rtc"] = {{"registers", regs}};
  return world;
}

json bootloader_world() {
  json world = traced_world();
  world["boards"] = json::array({board_at(0x20, "bootloader")});
  return world;
}

// One firmware record of 67 bytes: header 0x10 k 0x20, then 64 bytes.
std::string firmware_records(int count) {
  std::string bytes;
  for (int k = 0; k < count; k++) {
    bytes += {char(0x10), char(k), char(0x20)};
    for (int i = 0; i < 64; i++) bytes.push_back(char((k * 17 + i * 3 + 1) & 0xFF));
  }
  return bytes;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Whether `merged` holds the lines of `out` in their order with those of
// `err` among them, in their order: both streams of a text run, written to
// one stream as they came.
bool interleaves(const std::string &merged, const std::string &out, const std::string &err) {
  std::vector<std::string> m = lines_of(merged), a = lines_of(out), b = lines_of(err);
  if (m.size() != a.size() + b.size()) return false;
  // reach[i][j]: the first i + j merged lines are a[0..i) and b[0..j) interleaved.
  std::vector<std::vector<bool>> reach(a.size() + 1, std::vector<bool>(b.size() + 1, false));
  reach[0][0] = true;
  for (size_t i = 0; i <= a.size(); i++)
    for (size_t j = 0; j <= b.size(); j++) {
      if (!reach[i][j]) continue;
      if (i < a.size() && m[i + j] == a[i]) reach[i + 1][j] = true;
      if (j < b.size() && m[i + j] == b[j]) reach[i][j + 1] = true;
    }
  return reach[a.size()][b.size()] && (merged.empty() || merged.back() == '\n');
}

struct Document {
  std::string name;  // the schema's definition
  json world;
  std::vector<std::string> args;
  std::string out;  // exactly
  int exit_code = 0;
  std::string err = "";  // the text lines of a command that changes something
};

// Every report and a command that changes something, on small worlds.
const std::vector<Document> &documents() {
  static const std::vector<Document> docs = {
      {"status", traced_world(), {"--json", "-status"},
       "{\"battery_v\": 12.91, \"charger_on\": true, \"charge_v\": 13.81, \"charge_a\": 2.0, "
       "\"solar_v\": 18.07, \"solar_a\": 0.61, \"current_5v_a\": 0.50, \"fan_percent\": 50, "
       "\"temperature_c\": 30, \"temperature_f\": 86, \"flash_error\": false, "
       "\"adc_error\": false}\n"},
      {"status",
       BoardWorld().u16(REG_TEMPERATURE, 0).u8(REG_ERROR_FLAGS, ERROR_FLASH | ERROR_ADC).world(),
       {"-status", "--json"},
       "{\"battery_v\": 0.00, \"charger_on\": false, \"charge_v\": null, \"charge_a\": null, "
       "\"solar_v\": 0.00, \"solar_a\": 0.00, \"current_5v_a\": 0.00, \"fan_percent\": null, "
       "\"temperature_c\": -166, \"temperature_f\": -266, \"flash_error\": true, "
       "\"adc_error\": true}\n"},
      {"board_info", traced_world(), {"--json", "-board_info"},
       "{\"fw_rev\": \"2.3\", \"sw_rev\": \"2.3\", \"btldr_rev\": \"1.1\", \"pcb_rev\": "
       "\"2.1\", \"pcba\": 3, \"pcode\": 260, \"i2c_address\": 0}\n"},
      {"sw_rev", traced_world(), {"--json", "-sw_rev"}, "{\"sw_rev\": \"2.3\"}\n"},
      {"battery_v", BoardWorld().u16(REG_BATTERY_V, 124).world(), {"--json", "-battery_v"},
       "{\"battery_v\": 2.01}\n"},
      {"solar_v", BoardWorld().u16(REG_SOLAR_V, 1023).world(), {"--json", "-solar_v"},
       "{\"solar_v\": 33.01}\n"},
      {"current_5v", BoardWorld().u16(REG_CURRENT_5V, 1023).world(), {"--json", "-current_5v"},
       "{\"current_5v_a\": 5.16}\n"},
      {"current_solar", BoardWorld().u16(REG_SOLAR_CURRENT, 198).world(),
       {"--json", "-current_solar"}, "{\"solar_a\": 1.00}\n"},
      {"temp", BoardWorld().u16(REG_TEMPERATURE, 300).world(), {"--json", "-temp"},
       "{\"temperature_c\": 18}\n"},
      {"io_read_inputs", BoardWorld().u16(REG_IO_INPUTS, 65535).u16(REG_IO_INPUTS + 6, 7).world(),
       {"--json", "-io_read_inputs"},
       "{\"io_1\": 65535, \"io_2\": 0, \"io_3\": 0, \"io_4\": 7}\n"},
      {"io_read_direction", BoardWorld().u8(REG_IO_DIRECTION, 0x05).world(),
       {"--json", "-io_read_direction"},
       "{\"io_1\": \"in\", \"io_2\": \"out\", \"io_3\": \"in\", \"io_4\": \"out\"}\n"},
      {"read_wake_up_sources", traced_world(), {"--json", "-read_wake_up_sources"},
       "{\"push_button\": true, \"solar_wake_v\": null, \"battery_wake_v\": null, "
       "\"rtc_alarm\": null}\n"},
      {"read_wake_up_sources", wake_world(), {"--json", "-read_wake_up_sources"},
       "{\"push_button\": true, \"solar_wake_v\": 5.49, \"battery_wake_v\": null, "
       "\"rtc_alarm\": {\"month\": 3, \"day\": 5, \"hour\": 7, \"minute\": 8, \"second\": 9}}\n"},
      {"rtc_status", traced_world(), {"--json", "-rtc_status"},
       "{\"rtc_running\": true, \"rtc_time\": \"2026-01-01T00:00:00\", \"rtc_alarm\": null, "
       "\"rtc_power_fail\": null}\n"},
      {"rtc_status", wake_world(), {"--json", "-rtc_status"},
       "{\"rtc_running\": true, \"rtc_time\": \"2026-01-01T00:00:00\", \"rtc_alarm\": "
       "{\"month\": 3, \"day\": 5, \"hour\": 7, \"minute\": 8, \"second\": 9}, "
       "\"rtc_power_fail\": null}\n"},
      {"rtc_status", stopped_rtc_world(), {"--json", "-rtc_status"},
       "{\"rtc_running\": false, \"rtc_time\": null, \"rtc_alarm\": null, \"rtc_power_fail\": null}\n", 0,
       "tarnlet: the RTC is stopped: it keeps no time and its alarm wakes nothing (set it with "
       "-rtc_set_time_from_pi)\n"},
      {"rtc_status", power_failed_world(), {"--json", "-rtc_status"},
       "{\"rtc_running\": true, \"rtc_time\": \"2026-01-01T00:00:00\", \"rtc_alarm\": null, "
       "\"rtc_power_fail\": {\"power_down\": {\"month\": 12, \"day\": 24, \"hour\": 18, "
       "\"minute\": 5}, \"power_up\": {\"month\": 12, \"day\": 31, \"hour\": 23, \"minute\": 50}}}\n"},
      {"i2c_find", traced_world(), {"--json", "-i2c_find"},
       "{\"i2c_address\": 0, \"mode\": \"application\", \"fw_rev\": \"2.3\", \"btldr_rev\": "
       "\"1.1\", \"pcb_rev\": \"2.1\", \"pcba\": 3}\n"},
      {"i2c_find", bootloader_world(), {"--json", "-i2c_find"},
       "{\"i2c_address\": 32, \"mode\": \"bootloader\", \"fw_rev\": null, \"btldr_rev\": "
       "\"1.1\", \"pcb_rev\": \"2.1\", \"pcba\": 3}\n", 32},
      {"fan_speed", traced_world(), {"--json", "-fan_speed", "75"},
       "{\"ok\": true, \"fan_percent\": 75}\n"},
      {"fan_speed", traced_world(), {"--json", "-fan_speed", "0"},
       "{\"ok\": true, \"fan_percent\": null}\n"},
      {"charger_on", traced_world(), {"--json", "-charger_on", "14.4", "2.5"},
       "{\"ok\": true, \"charge_v\": 14.39, \"charge_a\": 2.5}\n"},
      {"power_delay", traced_world(), {"--json", "-power_cycle", "300"},
       "{\"ok\": true, \"delay_s\": 255}\n", 0,
       "tarnlet: delay 300 s: above 255 (taken as 255)\n"
       "Power Cycle in 255 seconds\nPlease call \"sudo poweroff\" to safety power down the PI\n"},
      {"power_delay", traced_world(), {"--json", "-sleep", "60"}, "{\"ok\": true, \"delay_s\": 60}\n", 0,
       "Powering down in 60 seconds\n"
       "Please call \"sudo poweroff\" to safety power down the PI\n"
       "Wake up sources are Push Button \n"
       "Battery Charger \tOn(13.81V,2.0A)\n"},
      {"ok", traced_world(), {"--json", "-io_out", "1", "1"}, "{\"ok\": true}\n"},
      {"ok", traced_world(), {"-clear_errors", "--json"}, "{\"ok\": true}\n", 0,
       "Clearing errors\n"},
  };
  return docs;
}

}  // namespace

TEST(JsonWriter, places_commas_and_colons_and_ends_the_document_with_a_newline) {
  EXPECT_EQ(written([](JsonWriter *w) {
              json_object_begin(w);
              json_member_fixed(w, "v", 12.005000114440918, 2);
              json_key(w, "list");
              json_array_begin(w);
              json_int(w, -1);
              json_null(w);
              json_object_begin(w);
              json_object_end(w);
              json_array_end(w);
              json_member_bool(w, "b", false);
              json_member_revision(w, "rev", 0x1F);
              json_object_end(w);
              json_finish(w);
            }),
            "{\"v\": 12.01, \"list\": [-1, null, {}], \"b\": false, \"rev\": \"1.15\"}\n");
}

TEST(JsonWriter, writes_a_number_that_is_not_finite_as_null) {
  EXPECT_EQ(written([](JsonWriter *w) {
              json_array_begin(w);
              json_fixed(w, strtod("nan", nullptr), 2);
              json_fixed(w, strtod("inf", nullptr), 2);
              json_fixed(w, -0.004, 2);
              json_array_end(w);
            }),
            "[null, null, -0.00]");
}

TEST(JsonWriter, escapes_quotes_backslashes_and_control_characters_and_replaces_bad_utf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/fw-1.bin", "\"plain/fw-1.bin\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8b", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x8b\""},
      // A lone continuation byte, a byte no sequence starts with, an overlong
      // '/', a surrogate, a code point above U+10FFFF, a sequence cut short.
      {"\x80", "\"\\ufffd\""},
      {"\xff", "\"\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},
      {"\xe2\x82x", "\"\\ufffd\\ufffdx\""},
  };
  for (const auto &[text, expected] : cases) EXPECT_EQ(escaped(text), expected) << expected;
}

TEST(Json, every_report_prints_one_document_with_units_in_its_keys_rounded_as_its_text) {
  for (const Document &d : documents()) {
    SimRun r = run_sim(d.world, d.args);
    std::string what = d.args[0] + " " + d.args[1];
    EXPECT_EQ(r.out, d.out) << what;
    EXPECT_EQ(r.err, d.err) << what;
    EXPECT_EQ(r.exit_code, d.exit_code) << what;
  }
}

TEST(Json, reads_the_board_and_the_rtc_as_the_text_reports_do) {
  const std::vector<std::vector<std::string>> commands = {
      {"-status"}, {"-board_info"}, {"-battery_v"}, {"-temp"}, {"-io_read_inputs"},
      {"-io_read_direction"}, {"-read_wake_up_sources"}, {"-rtc_status"}, {"-i2c_find"},
      {"-fan_speed", "50"}, {"-charger_on", "14.4", "2.5"}, {"-sleep", "9"},
      {"-power_cycle", "9"}};
  for (const auto &command : commands) {
    SimRun text = run_sim(wake_world(), command);
    std::vector<std::string> args = command;
    args.insert(args.begin(), "--json");
    SimRun doc = run_sim(wake_world(), args);
    EXPECT_EQ(trace_lines(doc), trace_lines(text)) << command[0];
    EXPECT_EQ(doc.exit_code, text.exit_code) << command[0];
  }
}

TEST(Json, a_command_that_changes_something_says_ok_and_leaves_its_lines_to_standard_error) {
  SimRun r = run_sim(traced_world(), {"--json", "-sleep", "60"});
  EXPECT_EQ(r.out, "{\"ok\": true, \"delay_s\": 60}\n");
  EXPECT_EQ(r.err,
            "Powering down in 60 seconds\n"
            "Please call \"sudo poweroff\" to safety power down the PI\n"
            "Wake up sources are Push Button \n"
            "Battery Charger \tOn(13.81V,2.0A)\n");
  EXPECT_EQ(r.exit_code, 0);
}

// A reason said while -sleep lists the wake-up sources (the board takes the
// RTC as one, but its alarm is off) stands on a line of its own before the
// listing's line, not inside it.
TEST(Json, a_reason_said_during_a_line_stands_before_that_line) {
  json world = traced_world();
  world["boards"] = json::array({{{"registers",
      {61, 194, 17, 33, 3, 4, 1, 35, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 88, 3, 232, 2, 0, 0, 188, 2, 108, 2,
       144, 1, 99, 0, 7, 0, 0, 5, 10, 0, 2, 3, 0, 255, 3, 77, 0, 0, 0, 77, 1, 120, 0, 140, 1, 3, 0, 0, 0, 0, 0, 0, 0,
       0, 0, 0, 0, 0, 0}}}});
  SimRun r = run_sim(world, {"--json", "-sleep", "60"});
  EXPECT_EQ(r.out, "{\"ok\": true, \"delay_s\": 60}\n");
  EXPECT_EQ(r.err,
            "Powering down in 60 seconds\n"
            "Please call \"sudo poweroff\" to safety power down the PI\n"
            "tarnlet: the RTC's alarm 0 is off: the RTC will not wake the Pi\n"
            "Wake up sources are Push Button ,Solar Panel Voltage,Battery Voltage\n"
            "Battery Charger \tOff\n");
  EXPECT_EQ(r.exit_code, 0);
}

// The failure's usual lines on standard error, nothing on standard output,
// the usual exit status.
TEST(Json, a_failure_prints_nothing_on_standard_output_and_its_usual_lines_on_standard_error) {
  json no_board = traced_world();
  no_board["boards"] = json::array();
  json no_rtc = traced_world();
  no_rtc["rtc"] = {{"present", false}};
  json not_root = traced_world();
  not_root["root"] = false;
  json stuck_lock = traced_world();
  stuck_lock["lock"] = {{"count", 0}};
  const std::vector<std::pair<json, std::vector<std::string>>> cases = {
      {no_board, {"-status"}},
      {no_board, {"-battery_v"}},
      {no_board, {"-board_info"}},
      {no_board, {"-io_read_inputs"}},
      {no_board, {"-io_read_direction"}},
      {no_board, {"-read_wake_up_sources"}},
      {no_rtc, {"-read_wake_up_sources"}},
      {no_rtc, {"-rtc_status"}},
      {no_board, {"-i2c_find"}},
      {bootloader_world(), {"-status"}},
      {not_root, {"-temp"}},
      {stuck_lock, {"-board_info"}},
      {traced_world(), {"-i2c_bus", "/dev/i2c-7", "-status"}},
      {no_board, {"-fan_speed", "50"}},
      {traced_world(), {"-charger_on", "5", "1"}},
      {no_board, {"-charger_on", "14.4", "2.5"}},
      {no_board, {"-sleep", "5"}},
      {no_board, {"-power_cycle", "5"}},
      {no_board, {"-clear_errors"}},
      {traced_world(), {"-fw_update", "/nonexistent/fw.bin"}},
      {traced_world(), {"-bogus"}},
      {traced_world(), {"-sleep"}},
      {traced_world(), {"-i2c_addr", "80", "-i2c_change_addr", "10"}},
  };
  for (const auto &[world, command] : cases) {
    SimRun text = run_sim(world, command);
    std::vector<std::string> args = command;
    args.insert(args.begin(), "--json");
    SimRun doc = run_sim(world, args);
    ASSERT_NE(text.exit_code, 0) << command[0];
    EXPECT_EQ(doc.out, "") << command[0];
    EXPECT_EQ(doc.exit_code, text.exit_code) << command[0];
    EXPECT_TRUE(interleaves(doc.err, text.out, text.err))
        << command[0] << "\n" << doc.err << "--- text:\n" << text.out << "--- stderr:\n" << text.err;
  }
}

TEST(Json, stands_anywhere_but_in_the_place_of_a_value) {
  SimRun after_address = run_sim(traced_world(), {"-i2c_addr", "0", "--json", "-sw_rev"});
  EXPECT_EQ(after_address.out, "{\"sw_rev\": \"2.3\"}\n");
  // A firmware file named --json is a file name.
  SimRun as_value = run_sim(traced_world(), {"-fw_update", "--json"});
  EXPECT_NE(as_value.out.find("ERR: Cannot open firmware file --json"), std::string::npos);
  SimRun help = run_sim(traced_world(), {"--json", "--help"});
  EXPECT_EQ(help.out.rfind("Usage: tarnlet", 0), 0u);
  SimRun unknown_first = run_sim(traced_world(), {"-bogus", "--json"});
  EXPECT_EQ(unknown_first.out, "");
  EXPECT_EQ(unknown_first.err,
            "ERROR: Unknown argument -bogus\ntarnlet: '-bogus': not an option (tarnlet -help lists the options)\n");
  SimRun nothing = run_sim(traced_world(), {"--json"});
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.exit_code, 0);
  SimRun both = run_sim(traced_world(), {"--json", "--metrics"});
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err, "ERROR: --metrics has no JSON form; use one or the other\n");
  EXPECT_EQ(both.exit_code, 1);
}

// Every document above, a firmware update's with a file name full of what
// needs escaping, checked by a validator and a parser nobody here wrote.
TEST(JsonSchema, every_document_validates_against_the_shipped_schema_and_parses_with_jq) {
  if (system("python3 -c 'import jsonschema' 2>/dev/null") != 0 ||
      system("command -v jq >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-jsonschema or jq is not installed";
  std::string dir = make_temp_dir();
  std::string command = "python3 '" + SOURCE + "/tests/validate_json.py' '" + SOURCE +
                        "/schema/tarnlet.schema.json'";
  std::string jq = "true";
  int n = 0;
  auto add = [&](const std::string &name, const std::string &document) {
    std::string path = dir + "/doc" + std::to_string(n++) + ".json";
    write_file(path, document);
    command += " '" + name + "=" + path + "'";
    jq += " && jq -e . '" + path + "' >/dev/null";
  };
  for (const Document &d : documents()) add(d.name, run_sim(d.world, d.args).out);

  std::string name = "fw \"1\"\\\t\x01\xff\xc3\xa9.bin";
  write_file(dir + "/" + name, firmware_records(2));
  SimRun fw = run_sim(traced_world(), {"--json", "-fw_update", dir + "/" + name});
  ASSERT_EQ(fw.exit_code, 0) << fw.err;
  EXPECT_EQ(fw.out, "{\"ok\": true, \"file\": \"" + dir +
                        "/fw \\\"1\\\"\\\\\\t\\u0001\\ufffd\xc3\xa9.bin\"}\n");
  add("fw_update", fw.out);

  EXPECT_EQ(system((command + " >&2").c_str()), 0);
  EXPECT_EQ(system(jq.c_str()), 0);
}

// A command with a JSON form of its own has its document checked against the
// schema: by the table above, by the firmware case, or (--schedule and
// --settings, whose documents come from a settings file) by the schedule and
// settings tests.
TEST(JsonSchema, every_command_with_a_json_form_of_its_own_has_a_document_checked) {
  std::set<std::string> checked = {"-fw_update", "--schedule", "--settings"};
  for (const Document &d : documents()) checked.insert(d.args.begin(), d.args.end());
  for (int i = 0; i < OPTION_COUNT; i++) {
    const Option &o = OPTIONS[i];
    if (!o.json) continue;
    EXPECT_TRUE(checked.count(o.name)) << o.name << " has a JSON form that no document here checks";
  }
}
