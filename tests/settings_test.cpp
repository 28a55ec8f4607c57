// The settings file: the table of keys against the shipped example file and
// the manual page, the kinds' checks, --settings in text and JSON, and the
// installed file's former name.
#include "bus/run_state.h"
#include "cli/settings_file.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "settings/values.h"
#include "tests/harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const std::string SOURCE = TARNLET_SOURCE_DIR;

std::string example_text() {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&buffer, &length);
  EXPECT_EQ(settings_write_example(out), Status::Ok);
  fclose(out);
  std::string text(buffer, length);
  free(buffer);
  return text;
}

TEST(SettingsTable, the_shipped_file_is_the_table_with_every_key_commented_out_at_its_default) {
  const std::string shipped = read_file(SOURCE + "/settings/tarnlet.conf");
  EXPECT_EQ(shipped, example_text()) << "settings/tarnlet.conf is no longer what the table gives: "
                                        "write it again from settings_write_example";
  for (int k = 0; k < SETTING_KEY_COUNT; k++) {
    const SettingKey &key = setting_key(Key(k));
    EXPECT_NE(shipped.find(std::string("\n#") + key.name + "=" + key.fallback + "\n"), std::string::npos)
        << key.name;
  }
}

TEST(SettingsTable, the_manual_page_lists_every_key_with_its_default) {
  const std::string page = read_file(std::string(TARNLET_BINARY_DIR) + "/man/tarnlet.8");
  for (int k = 0; k < SETTING_KEY_COUNT; k++) {
    const SettingKey &key = setting_key(Key(k));
    // ".B low_battery_volts=11.80", ".BI wake_at= EXPRESSION"
    const std::string entry = std::string(key.fallback[0] ? ".B " : ".BI ") + key.name + "=" + key.fallback;
    EXPECT_NE(page.find("\n" + entry + (key.fallback[0] ? "\n" : " ")), std::string::npos) << entry;
  }
}

// --nut-settings and --settings print a default as the table writes it.
TEST(SettingsTable, every_default_reads_back_in_the_notation_it_is_written_in) {
  Settings none = {};
  for (int k = 0; k < SETTING_KEY_COUNT; k++) {
    const SettingKey &key = setting_key(Key(k));
    char text[SETTING_TEXT_MAX];
    setting_in_force_text(none, key.key, text, sizeof text);
    EXPECT_STREQ(text, key.fallback) << key.name;
  }
}

// The kinds that the table's rows may use, each read or refused by the one
// parser, with a row made up for the case.
TEST(SettingKinds, each_kind_reads_its_notation_and_refuses_the_rest) {
  struct Case {
    SettingKind kind;
    int min, max;
    const char *text;
    ValueFault fault;
    int number;             // for the numeric kinds
    const char *read = "";  // for the text kinds
  };
  const Case cases[] = {
      {SettingKind::Volts, 0, 3000, "12.5", ValueFault::None, 1250},
      {SettingKind::Volts, 0, 3000, "12.", ValueFault::NotOne, 0},
      {SettingKind::Amps, 0, 300, "0.35", ValueFault::None, 35},
      {SettingKind::Amps, 0, 300, "3.01", ValueFault::OutOfRange, 0},
      {SettingKind::Amps, 0, 300, "1.234", ValueFault::NotOne, 0},
      {SettingKind::Seconds, 10, 3600, "3600", ValueFault::None, 3600},
      {SettingKind::Seconds, 10, 3600, "10s", ValueFault::NotOne, 0},
      {SettingKind::Count, 0, 30, "31", ValueFault::OutOfRange, 0},
      {SettingKind::Port, 1, 65535, "1883", ValueFault::None, 1883},
      {SettingKind::Port, 1, 65535, "65536", ValueFault::OutOfRange, 0},
      {SettingKind::Port, 1, 65535, "0", ValueFault::OutOfRange, 0},
      {SettingKind::Port, 1, 65535, "-1", ValueFault::NotOne, 0},
      {SettingKind::Address, 0, 0x7F, "0x41", ValueFault::None, 0x41},
      {SettingKind::Address, 0, 0x7F, "6F", ValueFault::OutOfRange, 0},
      {SettingKind::YesNo, 0, 1, "yes", ValueFault::None, 1},
      {SettingKind::YesNo, 0, 1, "true", ValueFault::NotOne, 0},
      {SettingKind::Hostname, 0, 253, "broker.example.org", ValueFault::None, 0, "broker.example.org"},
      {SettingKind::Hostname, 0, 253, "::1", ValueFault::None, 0, "::1"},
      {SettingKind::Hostname, 0, 253, "host;reboot", ValueFault::NotOne, 0},
      {SettingKind::Hostname, 0, 253, "a b", ValueFault::NotOne, 0},
      {SettingKind::Path, 0, 255, "/etc/tarnlet/ca.pem", ValueFault::None, 0, "/etc/tarnlet/ca.pem"},
      {SettingKind::Path, 0, 255, "ca.pem", ValueFault::NotOne, 0},
      {SettingKind::Path, 0, 255, "/etc/\x1b", ValueFault::Forbidden, 0},
      {SettingKind::Text, 0, 8, "tarnlet/", ValueFault::None, 0, "tarnlet/"},
      {SettingKind::Text, 0, 8, "tarnlet/x", ValueFault::TooLong, 0},
      {SettingKind::Text, 0, 8, "", ValueFault::NoValue, 0},
      {SettingKind::Text, 0, 8, "50%", ValueFault::None, 0, "50%"},
      {SettingKind::Span, 0, 127, "5%min", ValueFault::Forbidden, 0},
      {SettingKind::Calendar, 0, 127, "*-*-* 06:00", ValueFault::None, 0, "*-*-* 06:00"},
  };
  for (const Case &c : cases) {
    const SettingKey key = {Key::Count, "made_up", c.kind, SettingSection::PowerEvents, c.min, c.max, "", ""};
    static SettingValue value;
    value = {};
    EXPECT_EQ(setting_parse(key, c.text, strlen(c.text), &value), c.fault) << c.text;
    if (c.fault != ValueFault::None) continue;
    if (setting_kind_is_text(c.kind))
      EXPECT_STREQ(value.text, c.read) << c.text;
    else
      EXPECT_EQ(value.number, c.number) << c.text;
  }
}

const std::string SCHEDULED =
    "# a site\n"
    "low_battery_volts = 11.5\n"
    "wake_at=*-*-* 06:00\n"
    "\n"
    "wake_at=Sat 09:00\n"
    "board_address=0x41\n";

TEST(SettingsCommand, prints_every_value_in_force_and_where_it_came_from_without_touching_the_bus) {
  const std::string path = settings_file(SCHEDULED);
  for (const char *option : {"--config", "--nut-config"}) {
    SimRun r = run_sim(traced_world(), {option, path, "--settings"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // One column for where each came from, after the longest NAME=VALUE.
    auto line = [](const std::string &pair, const std::string &from) {
      return pair + std::string(37 - pair.size(), ' ') + from + "\n";
    };
    EXPECT_EQ(r.out, "Settings from " + path + "\n" + line("low_battery_volts=11.50", path + ":2") +
                         line("battery_wake_volts=12.80", "default") + line("solar_wake_volts=16.00", "default") +
                         line("power_off_delay_seconds=60", "default") + line("board_address=41", path + ":6") +
                         line("nut_kill_power=no", "default") +
                         line("nut_state_grace_runs=" TARNLET_NUT_STATE_GRACE_RUNS, "default") +
                         line("nut_state_grace_seconds=" TARNLET_NUT_STATE_GRACE_SECONDS, "default") +
                         line("wake_at=*-*-* 06:00", path + ":3") + line("wake_at=Sat 09:00", path + ":5") +
                         line("sleep_at=", "not set") + line("stay_up=", "not set") +
                         line("min_up=5min", "default") + line("reserve_volts=0.00", "default") +
                         line("recover_volts=0.00", "default") + line("surplus_volts=0.00", "default") +
                         line("surplus_solar_amps=0.00", "default") + line("surplus_max_up=2h", "default") +
                         line("mqtt_interval=60", "default") +
                         line("mqtt_topic_prefix=", "not set") +
                         line("mqtt_discovery_prefix=homeassistant", "default") +
                         line("mqtt_host=localhost", "default") + line("mqtt_port=0", "default") +
                         line("mqtt_tls=no", "default") + line("mqtt_ca_file=", "not set") +
                         line("mqtt_user=", "not set") + line("mqtt_password_file=", "not set") +
                         line("mqtt_commands=no", "default"))
        << option;
    EXPECT_TRUE(trace_entries(r).empty()) << option;
  }
}

TEST(SettingsCommand, as_json_is_one_document_that_the_schema_takes) {
  const std::string dir = make_temp_dir();
  const std::string path = settings_file(SCHEDULED, dir);
  SimRun r = run_sim(traced_world(), {"--json", "--config", path, "--settings"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto entry = [](const char *name, const char *value, int line) {
    return std::string("{\"name\": \"") + name + "\", \"value\": " +
           (value ? "\"" + std::string(value) + "\"" : "null") + ", \"secret\": false, \"line\": " +
           (line ? std::to_string(line) : "null") + "}";
  };
  EXPECT_EQ(r.out, "{\"file\": \"" + path + "\", \"file_read\": true, \"settings\": [" +
                       entry("low_battery_volts", "11.50", 2) + ", " + entry("battery_wake_volts", "12.80", 0) +
                       ", " + entry("solar_wake_volts", "16.00", 0) + ", " +
                       entry("power_off_delay_seconds", "60", 0) + ", " + entry("board_address", "41", 6) +
                       ", " + entry("nut_kill_power", "no", 0) + ", " +
                       entry("nut_state_grace_runs", TARNLET_NUT_STATE_GRACE_RUNS, 0) + ", " +
                       entry("nut_state_grace_seconds", TARNLET_NUT_STATE_GRACE_SECONDS, 0) + ", " +
                       entry("wake_at", "*-*-* 06:00", 3) + ", " + entry("wake_at", "Sat 09:00", 5) + ", " +
                       entry("sleep_at", nullptr, 0) + ", " + entry("stay_up", nullptr, 0) + ", " +
                       entry("min_up", "5min", 0) + ", " + entry("reserve_volts", "0.00", 0) + ", " +
                       entry("recover_volts", "0.00", 0) + ", " + entry("surplus_volts", "0.00", 0) + ", " +
                       entry("surplus_solar_amps", "0.00", 0) + ", " + entry("surplus_max_up", "2h", 0) + ", " +
                       entry("mqtt_interval", "60", 0) + ", " +
                       entry("mqtt_topic_prefix", nullptr, 0) + ", " +
                       entry("mqtt_discovery_prefix", "homeassistant", 0) + ", " +
                       entry("mqtt_host", "localhost", 0) + ", " + entry("mqtt_port", "0", 0) + ", " +
                       entry("mqtt_tls", "no", 0) + ", " + entry("mqtt_ca_file", nullptr, 0) + ", " +
                       entry("mqtt_user", nullptr, 0) + ", " + entry("mqtt_password_file", nullptr, 0) + ", " +
                       entry("mqtt_commands", "no", 0) + "]}\n");
  write_file(dir + "/doc.json", r.out);
  EXPECT_EQ(system(("python3 '" + SOURCE + "/tests/validate_json.py' '" + SOURCE +
                    "/schema/tarnlet.schema.json' 'settings=" + dir + "/doc.json' >&2")
                       .c_str()),
            0);
}

TEST(SettingsCommand, a_file_that_cannot_be_used_prints_nothing_and_fails) {
  const std::string broken = settings_file("low_battery_volts=11.80\nlow_battery_volts=11.90\n");
  SimRun r = run_sim(traced_world(), {"--config", broken, "--settings"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarnlet: " + broken + ":2: low_battery_volts: given twice\n");
  SimRun missing = run_sim(traced_world(), {"--config", "/nonexistent/tarnlet.conf", "--json", "--settings"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tarnlet: /nonexistent/tarnlet.conf: No such file or directory\n");
}

// A settings file is a few dozen lines: 8 KiB of comments still reads, a
// byte more is refused before a line of it is taken.
TEST(SettingsFile, a_file_larger_than_8_kib_is_refused) {
  const std::string line = std::string(63, '#') + "\n";
  std::string text;
  while (text.size() < 8192) text += line;
  text.resize(8192);
  text.back() = '\n';
  SimRun fits = run_sim(traced_world(), {"--config", settings_file(text), "--nut-settings"});
  EXPECT_EQ(fits.exit_code, 0) << fits.err;
  const std::string large = settings_file(text + "#\n");
  SimRun refused = run_sim(traced_world(), {"--config", large, "--nut-settings"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tarnlet: " + large + ": too large for a settings file\n");
}

// settings_load_installed in this process, its standard error into a file.
struct Loaded {
  Status status;
  std::string err;
};

Loaded load_installed(const std::string &file, const std::string &former, Settings *settings, int times = 1) {
  const std::string err_path = make_temp_dir() + "/err";
  fflush(stderr);
  int saved = dup(2);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, 2);
  close(err);
  Status status = Status::Ok;
  for (int k = 0; k < times; k++) status |= settings_load_installed(file.c_str(), former.c_str(), settings);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return {status, read_file(err_path)};
}

TEST(SettingsFile, the_former_name_is_read_where_the_file_is_missing_and_said_once) {
  static Settings settings;
  const std::string dir = make_temp_dir();
  const std::string file = dir + "/tarnlet.conf", former = dir + "/nut.conf";

  run_state_reset();
  Loaded neither = load_installed(file, former, &settings);
  EXPECT_EQ(neither.status, Status::Ok);
  EXPECT_EQ(neither.err, "");
  EXPECT_FALSE(settings.file_read);
  EXPECT_EQ(std::string(settings.path), file);
  EXPECT_EQ(setting_number(settings, Key::LowBatteryVolts), 1180);

  settings_file("low_battery_volts=11.50\n", dir, "nut.conf");
  run_state_reset();
  Loaded old = load_installed(file, former, &settings, 2);
  EXPECT_EQ(old.status, Status::Ok);
  EXPECT_EQ(old.err, "tarnlet: " + file + " is missing: the settings come from " + former +
                         ", its former name (rename it)\n");
  EXPECT_TRUE(settings.file_read);
  EXPECT_EQ(std::string(settings.path), former);
  EXPECT_EQ(setting_number(settings, Key::LowBatteryVolts), 1150);

  // Both there (the package has moved the file, an editor left a copy): the
  // file's own name wins, and nothing is said.
  settings_file("low_battery_volts=11.60\n", dir, "tarnlet.conf");
  run_state_reset();
  Loaded both = load_installed(file, former, &settings);
  EXPECT_EQ(both.status, Status::Ok);
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(std::string(settings.path), file);
  EXPECT_EQ(setting_number(settings, Key::LowBatteryVolts), 1160);

  // A former file that is not sound is refused as the file itself would be.
  unlink(file.c_str());
  chmod(former.c_str(), 0666);
  run_state_reset();
  Loaded unsound = load_installed(file, former, &settings);
  EXPECT_EQ(unsound.status, Status::Failed);
  EXPECT_EQ(unsound.err, "tarnlet: " + former + ": writable by group or others; chmod go-w it\n");
  run_state_reset();
}

}  // namespace
