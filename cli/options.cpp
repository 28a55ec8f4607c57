#include "cli/options.h"

#include "board/control.h"
#include "board/link.h"
#include "board/readings.h"
#include "board/registers.h"
#include "bus/bus.h"
#include "cli/control_reports.h"
#include "cli/help.h"
#include "cli/identity.h"
#include "cli/json_reports.h"
#include "cli/maintenance_reports.h"
#include "cli/metrics.h"
#include "cli/nut.h"
#include "cli/power_reports.h"
#include "cli/rtc_reports.h"
#include "cli/schedule_reports.h"
#include "cli/settings_file.h"
#include "cli/text_reports.h"
#include "cli/version.h"
#include "maintenance/discovery.h"
#include "maintenance/firmware.h"
#include "rtc/chip.h"
#include "rtc/clock_sync.h"
#include "power/wake.h"
#ifdef TARNLET_BASH_COMPLETION
#include "cli/bash_completion.h"
#endif

#include <cstdio>
#include <cstring>

namespace {

// A command that takes nothing from the command line: its text.
template <Status (*RUN)(FILE *)>
Status plain(ParseState &s) {
  return RUN(s.text);
}

// The JSON form of a report that takes nothing from the command line: its
// document, and its failure lines as in text.
template <Status (*RUN)(FILE *, FILE *)>
Status document(ParseState &s) {
  return RUN(s.text, s.document);
}

constexpr const char ADDRESS_OUT_OF_RANGE[] =
    "ERROR: I2C address is out of range, needs to be between 00 and 7F\n";

// Refused before the bus is touched where it names no board: outside seven
// bits, or the RTC's, whose battery-backed memory would take the board's
// writes. (A value that is no number never gets here.)
bool set_address(ParseState &s, const Values &v, Status *result) {
  const int address = v.ints[0];
  const AddressCheck check = address_change_check(address);
  if (check == AddressCheck::Ok) {
    s.address_given = true;
    set_board_address(address);
    return false;
  }
  say_address_refused("-i2c_addr", address);
  if (check == AddressCheck::OutOfRange)
    fputs(ADDRESS_OUT_OF_RANGE, s.text);
  else
    fprintf(s.text,
            "ERROR: I2C address(%x) is already used by the Real Time Clock, please choose a "
            "different address\n",
            unsigned(address));
  *result = Status::Failed;
  return true;
}

// -i2c_bus: the way to the bus, for the whole run.
bool set_bus_way(ParseState &s, const Values &v, Status *result) {
  if (bus_set_way(v.text)) return false;
  fprintf(s.text, "ERROR: Unknown I2C bus %s, needs to be auto, mem or /dev/i2c-N\n", v.text);
  *result = Status::Failed;
  return true;
}

bool clear_errors(ParseState &s, const Values &, Status *result) {
  fputs("Clearing errors\n", s.text);
  *result = check_reported(s.text);
  if (succeeded(*result)) *result = board_command(CMD_CLEAR_ERRORS);
  if (s.document && succeeded(*result)) ok_json(s.document);
  return true;
}

// Like -clear_errors, help and version act where the parse meets them.
bool help(ParseState &s, const Values &, Status *result) {
  *result = help_command(s.text);
  return true;
}

bool version(ParseState &s, const Values &, Status *result) {
  *result = version_command(s.text);
  return true;
}

// Checks the address to move from; the new one is checked when the command
// runs.
bool check_address_to_move_from(ParseState &s, const Values &, Status *result) {
  if (bus_address_fits(board_address())) return false;
  fputs(ADDRESS_OUT_OF_RANGE, s.text);
  *result = Status::Failed;
  return true;
}

bool keep_alarm(ParseState &s, const Values &, Status *) {
  s.keep_alarm = true;
  return false;
}

bool by_timer(ParseState &s, const Values &, Status *) {
  s.by_timer = true;
  return false;
}

bool set_settings_file(ParseState &, const Values &v, Status *) {
  settings_file_name(v.text);
  return false;
}

bool address_from_settings(ParseState &s, const Values &, Status *) {
  s.address_from_settings = true;
  return false;
}

// The commands whose one call gives their text or, with a document (null
// in text), their JSON: each row names the one function as both forms.
Status charger_on(ParseState &s) {
  return charger_on_command(s.values.floats[0], s.values.floats[1], s.text, s.document);
}
Status fan_speed(ParseState &s) { return fan_speed_command(s.values.ints[0], s.text, s.document); }
Status power_off(ParseState &s) {
  return sleep_command(s.values.ints[0], rtc_wake_armed, s.text, s.document);
}
Status power_cycle(ParseState &s) { return power_cycle_command(s.values.ints[0], s.text, s.document); }
Status schedule(ParseState &s) { return schedule_command(s.address_given, s.text, s.document); }
Status settings(ParseState &s) { return settings_command(s.text, s.document); }
Status fw_update(ParseState &s) { return fw_update_command(s.values.text, s.text, s.document); }
Status i2c_find(ParseState &s) {
  s.find_ran = true;
  return i2c_find_command(s.text, s.document);
}

}  // namespace

// In the order the usage lists them.
constexpr Option OPTIONS[] = {
    // Board address and bus
    {.name = "-i2c_addr", .group = Group::Address, .value_names = "ADDR",
     .help = "talk to the board at ADDR (default 0)",
     .values = 1, .kind = ValueKind::Int16, .at_parse = set_address},
    {.name = "-i2c_bus", .group = Group::Address, .value_names = "WAY",
     .help = "auto (default), mem (BSC1 through /dev/mem)\n"
             "or an adapter node such as /dev/i2c-1",
     .completes = Completes::BusWays,
     .values = 1, .kind = ValueKind::Text, .at_parse = set_bus_way},

    // Settings file
    {.name = "--config", .group = Group::SettingsFile, .value_names = "FILE",
     .help = "read the settings from FILE instead of\n" TARNLET_CONFIG_FILE, .completes = Completes::Files,
     .values = 1, .kind = ValueKind::Text, .at_parse = set_settings_file},
    {.name = "--settings", .group = Group::SettingsFile,
     .help = "every setting in force and where it came from",
     .command = settings, .json = settings},

    // Identity
    {.name = "-board_info", .group = Group::Identity,
     .help = "the board's revisions, PCBA, PCODE and address",
     .command = plain<board_info_command>, .json = document<board_info_json>},
    {.name = "-sw_rev", .group = Group::Identity,
     .help = "the tool's version (" TOOL_VERSION_TEXT ")",
     .command = plain<sw_rev_command>, .json = document<sw_rev_json>},

    // Telemetry
    {.name = "-status", .group = Group::Telemetry,
     .help = "battery, charger, solar, 5 V, fan, temperature",
     .command = plain<status_report>, .json = document<status_json>},
    {.name = "-battery_v", .group = Group::Telemetry, .help = "battery voltage in volts",
     .command = plain<battery_v_report>, .json = document<battery_v_json>},
    {.name = "-solar_v", .group = Group::Telemetry, .help = "solar panel voltage in volts",
     .command = plain<solar_v_report>, .json = document<solar_v_json>},
    {.name = "-current_5v", .group = Group::Telemetry,
     .help = "current drawn from the 5 V output in amperes",
     .command = plain<current_5v_report>, .json = document<current_5v_json>},
    {.name = "-current_solar", .group = Group::Telemetry, .help = "solar panel current in amperes",
     .command = plain<current_solar_report>, .json = document<current_solar_json>},
    {.name = "-temp", .group = Group::Telemetry, .help = "board temperature in degrees Celsius",
     .command = plain<temp_report>, .json = document<temp_json>},
    {.name = "-io_read_inputs", .group = Group::Telemetry, .help = "input values of IO_1 to IO_4",
     .command = plain<io_inputs_report>, .json = document<io_inputs_json>},
    {.name = "-io_read_direction", .group = Group::Telemetry, .help = "IN or OUT for IO_1 to IO_4",
     .command = plain<io_direction_report>, .json = document<io_direction_json>},

    // Settings
    {.name = "-charger_on", .group = Group::Settings, .value_names = "VOLTS AMPS",
     .help = "enable the charger at 6-30 V and 0.1-3 A",
     .values = 2, .kind = ValueKind::Float,
     .command = charger_on, .json = charger_on},
    {.name = "-charger_off", .group = Group::Settings, .help = "disable the charger",
     .command = plain<charger_off_command>},
    {.name = "-fan_speed", .group = Group::Settings, .value_names = "50|75|100",
     .help = "fan speed in percent; any other value stops it",
     .values = 1, .kind = ValueKind::Int10,
     .command = fan_speed, .json = fan_speed},
    {.name = "-io_set_direction", .group = Group::Settings, .value_names = "IO DIR",
     .help = "IO line 1-4 as input (odd DIR) or output",
     .values = 2, .kind = ValueKind::Int10,
     .command = [](ParseState &s) {
       return io_set_direction_command(s.values.ints[0], s.values.ints[1], s.text);
     }},
    {.name = "-io_out", .group = Group::Settings, .value_names = "IO LEVEL",
     .help = "drive IO line 1-4 high (odd LEVEL) or low",
     .values = 2, .kind = ValueKind::Int10,
     .command = [](ParseState &s) { return io_out_command(s.values.ints[0], s.values.ints[1], s.text); }},
    {.name = "-clear_errors", .group = Group::Settings,
     .help = "clear error flags at once, ignore later options", .at_parse = clear_errors},

    // Power
    {.name = "-sleep", .group = Group::Power, .value_names = "SECONDS",
     .help = "cut the Pi's power after 0-255 seconds",
     .values = 1, .kind = ValueKind::Int10,
     .command = power_off, .json = power_off},
    {.name = "-power_cycle", .group = Group::Power, .value_names = "SECONDS",
     .help = "cut and restore the Pi's power after 0-255 s",
     .values = 1, .kind = ValueKind::Int10,
     .command = power_cycle, .json = power_cycle},
    {.name = "-set_wake_up_sources", .group = Group::Power,
     .value_names = "SOLAR BATTERY SECONDS",
     .help = "wake by solar, battery volts, RTC alarm; 0: off",
     .values = 3, .kind = ValueKind::Float,
     .command = [](ParseState &s) {
       const float *f = s.values.floats;
       // The seconds keep every digit: a float would round 16777217 to 16777216.
       return set_wake_up_sources_command(f[0], f[1], s.values.doubles[2], s.text);
     }},
    {.name = "-read_wake_up_sources", .group = Group::Power,
     .help = "show the enabled wake-up sources",
     .command = plain<read_wake_up_sources_command>, .json = document<read_wake_up_sources_json>},

    // Power events (NUT). The dummy-ups file is a format of its own, as help
    // and version print their text whatever format was asked for.
    {.name = "--nut", .group = Group::Nut, .help = "the board's state as dummy-ups variables",
     .command = [](ParseState &s) { return nut_report(s.address_given, s.text); },
     .output = Output::Text},
    {.name = "--nut-kill-power", .group = Group::Nut,
     .help = "arm the wake-up sources, cut the power (hook)",
     .command = [](ParseState &s) { return nut_kill_power_command(s.address_given, s.text); }},
    {.name = "--nut-settings", .group = Group::Nut,
     .help = "the settings in force, the defaults filled in",
     .command = plain<nut_settings_command>, .output = Output::Text},
    {.name = "--nut-state-clock", .group = Group::Nut,
     .help = "the state script's clock: seconds since boot,\nthe longest firmware update",
     .command = plain<nut_state_clock_command>, .output = Output::Text},
    // --config's former name, kept for the scripts that use it.
    {.name = "--nut-config", .group = Group::Nut, .value_names = "FILE",
     .help = "the same as --config FILE (its former name)", .completes = Completes::Files,
     .values = 1, .kind = ValueKind::Text, .at_parse = set_settings_file},
    // For every command that talks to the board, as the units run them.
    {.name = "--settings-address", .group = Group::Nut,
     .help = "talk to the board at the settings' address", .at_parse = address_from_settings},

    // Schedules (settings in the same file)
    {.name = "--schedule", .group = Group::Schedule,
     .help = "next sleep and wake, the alarm, the units",
     .command = schedule, .json = schedule},
    {.name = "--schedule-sleep", .group = Group::Schedule,
     .help = "arm the next wake, then power off now",
     .command = [](ParseState &s) { return schedule_sleep_command(s.address_given, s.by_timer, s.text); }},
    {.name = "--schedule-timer", .group = Group::Schedule,
     .help = "with --schedule-sleep: as the timer, waiting\n"
             "for min_up and for logged-in users",
     .at_parse = by_timer, .only_with = "--schedule-sleep"},
    {.name = "--schedule-kill-power", .group = Group::Schedule,
     .help = "the power cut after a scheduled poweroff (hook)",
     .command = [](ParseState &s) { return schedule_kill_power_command(s.address_given, s.text); }},
    {.name = "--schedule-units", .group = Group::Schedule, .value_names = "DIR",
     .help = "write the sleep timer into DIR (generator)", .completes = Completes::Files,
     .values = 1, .kind = ValueKind::Text,
     .command = [](ParseState &s) { return schedule_units_command(s.values.text); }},

    // Clock
    {.name = "-rtc_set_time_from_pi", .group = Group::Clock,
     .help = "set the RTC from the system clock",
     .command = [](ParseState &s) { return rtc_set_time_from_pi_command(s.keep_alarm, s.text); }},
    {.name = "--keep-alarm", .group = Group::Clock,
     .help = "with -rtc_set_time_from_pi: keep alarm 0 armed", .at_parse = keep_alarm,
     .only_with = "-rtc_set_time_from_pi"},
    {.name = "-rtc_copy_time_to_pi", .group = Group::Clock,
     .help = "set the system clock from the RTC (runs date)",
     .command = plain<rtc_copy_time_to_pi_command>},
    {.name = "-rtc_status", .group = Group::Clock,
     .help = "the RTC's time (or that it stopped) and alarm",
     .command = plain<rtc_status_command>, .json = document<rtc_status_json>},

    // Maintenance
    {.name = "-i2c_find", .group = Group::Maintenance,
     .help = "find the board; exits with its address, or 255",
     .command = i2c_find, .json = i2c_find},
    {.name = "-i2c_change_addr", .group = Group::Maintenance, .value_names = "NEW",
     .help = "move the board at -i2c_addr to address NEW",
     .values = 1, .kind = ValueKind::Int16, .at_parse = check_address_to_move_from,
     .command = [](ParseState &s) {
       return i2c_change_addr_command(board_address(), s.values.ints[0], s.text);
     }},
    {.name = "-fw_update", .group = Group::Maintenance, .value_names = "FILE",
     .help = "write, verify and start the firmware in FILE", .completes = Completes::Files,
     .values = 1, .kind = ValueKind::Text,
     .command = fw_update, .json = fw_update},

    // Output formats. --json acts before the parse, wherever it stands.
    {.name = "--json", .group = Group::Formats,
     .help = "print the report as one JSON document; with\n"
             "a command that changes something, {\"ok\": true}",
     .output = Output::Json},
    {.name = "--metrics", .group = Group::Formats,
     .help = "the board's and RTC's Prometheus metrics",
     .command = [](ParseState &s) { return write_metrics(s.text, s.document); },
     .output = Output::Metrics},
    {.name = "--metrics-file", .group = Group::Formats, .value_names = "FILE",
     .help = "the same, written to FILE whole (for a timer)", .completes = Completes::Files,
     .values = 1, .kind = ValueKind::Text,
     .command = [](ParseState &s) { return write_metrics_file(s.values.text, s.text); },
     .output = Output::Metrics},

    // Help
    {.name = "-h", .group = Group::Help, .help = "show this text and exit", .at_parse = help,
     .output = Output::Text},
    {.name = "-help", .group = Group::Help, .spelling_of_previous = true, .at_parse = help,
     .output = Output::Text},
    {.name = "--help", .group = Group::Help, .spelling_of_previous = true, .at_parse = help,
     .output = Output::Text},
    {.name = "--version", .group = Group::Help, .help = "show the version and exit",
     .at_parse = version, .output = Output::Text},
};

constexpr int OPTION_COUNT = int(sizeof OPTIONS / sizeof OPTIONS[0]);

namespace {

constexpr int words_in(const char *text) {
  int words = 0;
  for (const char *c = text; *c; c++)
    if (*c != ' ' && (c == text || c[-1] == ' ')) words++;
  return words;
}

// The usage names every value the parse takes, the completion offers words
// or files for an option of one value, and another spelling of an option
// does what it does.
constexpr bool rows_agree() {
  for (int i = 0; i < OPTION_COUNT; i++) {
    const Option &o = OPTIONS[i];
    if (words_in(o.value_names) != o.values) return false;
    if (o.completes != Completes::Nothing && o.values != 1) return false;
    if (o.spelling_of_previous != !o.help) return false;
    if (!o.spelling_of_previous) continue;
    if (i == 0) return false;
    const Option &p = OPTIONS[i - 1];
    if (o.group != p.group || o.values != p.values || o.at_parse != p.at_parse ||
        o.command != p.command || o.json != p.json || o.output != p.output)
      return false;
  }
  return true;
}
static_assert(rows_agree(), "a row does not fit its value names, completion or spellings");

}  // namespace

const Option *find_option(const char *entry) {
  for (const Option &o : OPTIONS)
    if (strcmp(o.name, entry) == 0) return &o;
  return nullptr;
}

#ifdef TARNLET_BASH_COMPLETION
// The completion script, for the build to copy out of this object.
[[gnu::used, gnu::section(".tarnlet_bash_completion")]] constexpr auto BASH_COMPLETION =
    bash_completion::text_of<bash_completion::size_of(OPTIONS)>(OPTIONS);
#endif
