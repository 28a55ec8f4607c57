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
#include "cli/nut_config.h"
#include "cli/rtc_reports.h"
#include "cli/schedule.h"
#include "cli/text_reports.h"
#include "maintenance/discovery.h"
#include "maintenance/firmware.h"
#include "rtc/chip.h"
#include "rtc/clock_sync.h"
#include "rtc/wake.h"

#include <cstdio>
#include <cstring>

namespace {

// A command that takes nothing from the command line.
template <Status (*RUN)()>
Status plain(ParseState &) {
  return RUN();
}

// The JSON form of a report that takes nothing from the command line.
template <Status (*RUN)(FILE *)>
Status document(ParseState &s) {
  return RUN(s.document);
}

// Refused before the bus is touched where it names no board: outside seven
// bits, with no digit at all (that would read as 0, the general call that
// every device on the bus takes), or the RTC's, whose battery-backed memory
// would take the board's writes.
bool set_address(ParseState &s, const Values &v, Status *exit_status) {
  const int address = v.ints[0];
  if (v.no_digits[0] || address < 0 || address > BUS_ADDRESS_MASK) {
    if (v.no_digits[0])
      fprintf(stderr, "tarnlet: -i2c_addr: '%s' is not a hexadecimal number\n", v.entries[0]);
    puts("ERROR: I2C address is out of range, needs to be between 00 and 7F");
    *exit_status = 1;
    return true;
  }
  if (address == RTC_ADDRESS) {
    printf("ERROR: I2C address(%x) is already used by the Real Time Clock, please choose a "
           "different address\n",
           unsigned(address));
    *exit_status = 1;
    return true;
  }
  s.current_address = v.ints[0];
  s.address_given = true;
  set_board_address(v.ints[0]);
  return false;
}

// -i2c_bus: the way to the bus, for the whole run.
bool set_bus_way(ParseState &, const Values &v, Status *exit_status) {
  if (bus_set_way(v.text)) return false;
  printf("ERROR: Unknown I2C bus %s, needs to be auto, mem or /dev/i2c-N\n", v.text);
  *exit_status = 1;
  return true;
}

bool clear_errors(ParseState &s, const Values &, Status *exit_status) {
  puts("Clearing errors");
  *exit_status = check_reported();
  if (*exit_status == 0) *exit_status = board_command(CMD_CLEAR_ERRORS);
  if (s.document && *exit_status == 0) ok_json(s.document);
  return true;
}

// Like -clear_errors, help and version act where the parse meets them.
bool help(ParseState &, const Values &, Status *exit_status) {
  *exit_status = help_command();
  return true;
}

bool version(ParseState &, const Values &, Status *exit_status) {
  *exit_status = version_command();
  return true;
}

// Checks the address to move from; the new one is checked when the command
// runs.
bool check_address_to_move_from(ParseState &s, const Values &, Status *exit_status) {
  if (s.current_address >= 0 && s.current_address <= 0x7F) return false;
  puts("ERROR: I2C address is out of range, needs to be between 00 and 7F");
  *exit_status = 1;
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

bool set_nut_config(ParseState &, const Values &v, Status *) {
  nut_config_name(v.text);
  return false;
}

bool address_from_settings(ParseState &s, const Values &, Status *) {
  s.address_from_settings = true;
  return false;
}

}  // namespace

const Option OPTIONS[] = {
    {"-i2c_addr", 1, ValueKind::Int16, set_address, nullptr},
    {"-i2c_bus", 1, ValueKind::Text, set_bus_way, nullptr},
    {"-i2c_find", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return i2c_find_command(&s.current_address); }, nullptr,
     [](ParseState &s) { return i2c_find_json(&s.current_address, s.document); }},
    {"-rtc_set_time_from_pi", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return rtc_set_time_from_pi_command(s.keep_alarm); }},
    {"-rtc_copy_time_to_pi", 0, ValueKind::None, nullptr, plain<rtc_copy_time_to_pi_command>},
    {"-rtc_status", 0, ValueKind::None, nullptr, plain<rtc_status_command>, nullptr,
     document<rtc_status_json>},
    {"-board_info", 0, ValueKind::None, nullptr, plain<board_info_command>, nullptr,
     document<board_info_json>},
    {"-temp", 0, ValueKind::None, nullptr, plain<temp_report>, nullptr,
     document<temp_json>},
    {"-current_5v", 0, ValueKind::None, nullptr, plain<current_5v_report>, nullptr,
     document<current_5v_json>},
    {"-current_solar", 0, ValueKind::None, nullptr, plain<current_solar_report>, nullptr,
     document<current_solar_json>},
    {"-solar_v", 0, ValueKind::None, nullptr, plain<solar_v_report>, nullptr,
     document<solar_v_json>},
    {"-battery_v", 0, ValueKind::None, nullptr, plain<battery_v_report>, nullptr,
     document<battery_v_json>},
    {"-status", 0, ValueKind::None, nullptr, plain<status_report>, nullptr,
     document<status_json>},
    {"-fan_speed", 1, ValueKind::Int10, nullptr,
     [](ParseState &s) { return fan_speed_command(s.values.ints[0]); }, nullptr,
     [](ParseState &s) { return fan_speed_json(s.values.ints[0], s.document); }},
    {"-io_read_inputs", 0, ValueKind::None, nullptr, plain<io_inputs_report>, nullptr,
     document<io_inputs_json>},
    {"-io_read_direction", 0, ValueKind::None, nullptr, plain<io_direction_report>, nullptr,
     document<io_direction_json>},
    {"-io_set_direction", 2, ValueKind::Int10, nullptr,
     [](ParseState &s) { return io_set_direction_command(s.values.ints[0], s.values.ints[1]); }},
    {"-io_out", 2, ValueKind::Int10, nullptr,
     [](ParseState &s) { return io_out_command(s.values.ints[0], s.values.ints[1]); }},
    {"-charger_off", 0, ValueKind::None, nullptr, plain<charger_off_command>},
    {"-charger_on", 2, ValueKind::Float, nullptr,
     [](ParseState &s) { return charger_on_command(s.values.floats[0], s.values.floats[1]); },
     nullptr,
     [](ParseState &s) { return charger_on_json(s.values.floats[0], s.values.floats[1], s.document); }},
    {"-set_wake_up_sources", 3, ValueKind::Float, nullptr,
     [](ParseState &s) {
       const float *f = s.values.floats;
       // The seconds keep every digit: a float would round 16777217 to 16777216.
       return set_wake_up_sources_command(f[0], f[1], s.values.doubles[2]);
     }},
    {"-read_wake_up_sources", 0, ValueKind::None, nullptr, plain<read_wake_up_sources_command>, nullptr,
     document<read_wake_up_sources_json>},
    {"-sleep", 1, ValueKind::Int10, nullptr,
     [](ParseState &s) { return sleep_command(s.values.ints[0], rtc_wake_armed); }, nullptr,
     [](ParseState &s) { return sleep_json(s.values.ints[0], s.document); }, Output::Document, true},
    {"-power_cycle", 1, ValueKind::Int10, nullptr,
     [](ParseState &s) { return power_cycle_command(s.values.ints[0]); }, nullptr,
     [](ParseState &s) { return power_cycle_json(s.values.ints[0], s.document); }, Output::Document,
     true},
    {"-i2c_change_addr", 1, ValueKind::Int16, check_address_to_move_from,
     [](ParseState &s) { return i2c_change_addr_command(s.current_address, s.values.ints[0]); }},
    {"-sw_rev", 0, ValueKind::None, nullptr, plain<sw_rev_command>, nullptr,
     document<sw_rev_json>},
    {"-fw_update", 1, ValueKind::Text, nullptr,
     [](ParseState &s) { return fw_update_command(s.values.text); }, nullptr,
     [](ParseState &s) {
       Status r = fw_update_command(s.values.text);
       if (r == 0) fw_update_ok_json(s.document, s.values.text);
       return r;
     }},
    {"-clear_errors", 0, ValueKind::None, clear_errors, nullptr},
    {"--keep-alarm", 0, ValueKind::None, keep_alarm, nullptr, "-rtc_set_time_from_pi"},
    // The dummy-ups file is a format of its own, as help and version print
    // their text whatever format was asked for.
    {"--nut", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return nut_report(s.address_given); }, nullptr, nullptr, Output::Text},
    {"--nut-kill-power", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return nut_kill_power_command(s.address_given); }},
    {"--nut-settings", 0, ValueKind::None, nullptr, plain<nut_settings_command>, nullptr,
     nullptr, Output::Text},
    // For the above and --settings-address; a modifier names one command only.
    {"--nut-config", 1, ValueKind::Text, set_nut_config, nullptr},
    // For every command that talks to the board, as the units run them.
    {"--settings-address", 0, ValueKind::None, address_from_settings, nullptr},
    {"--schedule", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return schedule_command(s.address_given, nullptr); }, nullptr,
     [](ParseState &s) { return schedule_command(s.address_given, s.document); }},
    {"--schedule-sleep", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return schedule_sleep_command(s.address_given, s.by_timer); }},
    {"--schedule-timer", 0, ValueKind::None, by_timer, nullptr, "--schedule-sleep"},
    {"--schedule-kill-power", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return schedule_kill_power_command(s.address_given); }},
    {"--schedule-units", 1, ValueKind::Text, nullptr,
     [](ParseState &s) { return schedule_units_command(s.values.text); }},
    {"-h", 0, ValueKind::None, help, nullptr, nullptr, nullptr, Output::Text},
    {"-help", 0, ValueKind::None, help, nullptr, nullptr, nullptr, Output::Text},
    {"--help", 0, ValueKind::None, help, nullptr, nullptr, nullptr, Output::Text},
    {"--version", 0, ValueKind::None, version, nullptr, nullptr, nullptr, Output::Text},
    // Acts before the parse, wherever it stands.
    {"--json", 0, ValueKind::None, nullptr, nullptr, nullptr, nullptr, Output::Json},
    {"--metrics", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return write_metrics(s.document); }, nullptr, nullptr, Output::Metrics},
    {"--metrics-file", 1, ValueKind::Text, nullptr,
     [](ParseState &s) { return write_metrics_file(s.values.text); }, nullptr, nullptr,
     Output::Metrics},
};

const int OPTION_COUNT = int(sizeof OPTIONS / sizeof OPTIONS[0]);

const Option *find_option(const char *entry) {
  for (const Option &o : OPTIONS)
    if (strcmp(o.name, entry) == 0) return &o;
  return nullptr;
}
