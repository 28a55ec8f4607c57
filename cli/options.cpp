#include "cli/options.h"

#include "board/control.h"
#include "board/link.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "bus/bus.h"
#include "cli/help.h"
#include "cli/identity.h"
#include "maintenance/discovery.h"
#include "maintenance/firmware.h"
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

bool set_address(ParseState &s, const Values &v, Status *) {
  s.current_address = v.ints[0];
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

bool clear_errors(ParseState &, const Values &, Status *exit_status) {
  puts("Clearing errors");
  *exit_status = board_command(CMD_CLEAR_ERRORS);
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

}  // namespace

const Option OPTIONS[] = {
    {"-i2c_addr", 1, ValueKind::Int16, set_address, nullptr},
    {"-i2c_bus", 1, ValueKind::Text, set_bus_way, nullptr},
    {"-i2c_find", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return i2c_find_command(&s.current_address); }},
    {"-rtc_set_time_from_pi", 0, ValueKind::None, nullptr,
     [](ParseState &s) { return rtc_set_time_from_pi_command(s.keep_alarm); }},
    {"-rtc_copy_time_to_pi", 0, ValueKind::None, nullptr, plain<rtc_copy_time_to_pi_command>},
    {"-rtc_status", 0, ValueKind::None, nullptr, plain<rtc_status_command>},
    {"-board_info", 0, ValueKind::None, nullptr, plain<board_info_command>},
    {"-temp", 0, ValueKind::None, nullptr, plain<temp_report>},
    {"-current_5v", 0, ValueKind::None, nullptr, plain<current_5v_report>},
    {"-current_solar", 0, ValueKind::None, nullptr, plain<current_solar_report>},
    {"-solar_v", 0, ValueKind::None, nullptr, plain<solar_v_report>},
    {"-battery_v", 0, ValueKind::None, nullptr, plain<battery_v_report>},
    {"-status", 0, ValueKind::None, nullptr, plain<status_report>},
    {"-fan_speed", 1, ValueKind::Int10, nullptr,
     [](ParseState &s) { return fan_speed_command(s.values.ints[0]); }},
    {"-io_read_inputs", 0, ValueKind::None, nullptr, plain<io_inputs_report>},
    {"-io_read_direction", 0, ValueKind::None, nullptr, plain<io_direction_report>},
    {"-io_set_direction", 2, ValueKind::Int10, nullptr,
     [](ParseState &s) { return io_set_direction_command(s.values.ints[0], s.values.ints[1]); }},
    {"-io_out", 2, ValueKind::Int10, nullptr,
     [](ParseState &s) { return io_out_command(s.values.ints[0], s.values.ints[1]); }},
    {"-charger_off", 0, ValueKind::None, nullptr, plain<charger_off_command>},
    {"-charger_on", 2, ValueKind::Float, nullptr,
     [](ParseState &s) { return charger_on_command(s.values.floats[0], s.values.floats[1]); }},
    {"-set_wake_up_sources", 3, ValueKind::Float, nullptr,
     [](ParseState &s) {
       const float *f = s.values.floats;
       return set_wake_up_sources_command(f[0], f[1], f[2]);
     }},
    {"-read_wake_up_sources", 0, ValueKind::None, nullptr, plain<read_wake_up_sources_command>},
    {"-sleep", 1, ValueKind::Int10, nullptr,
     [](ParseState &s) { return sleep_command(s.values.ints[0]); }},
    {"-power_cycle", 1, ValueKind::Int10, nullptr,
     [](ParseState &s) { return power_cycle_command(s.values.ints[0]); }},
    {"-i2c_change_addr", 1, ValueKind::Int16, check_address_to_move_from,
     [](ParseState &s) { return i2c_change_addr_command(s.current_address, s.values.ints[0]); }},
    {"-sw_rev", 0, ValueKind::None, nullptr, plain<sw_rev_command>},
    {"-fw_update", 1, ValueKind::Text, nullptr,
     [](ParseState &s) { return fw_update_command(s.values.text); }},
    {"-clear_errors", 0, ValueKind::None, clear_errors, nullptr},
    {"--keep-alarm", 0, ValueKind::None, keep_alarm, nullptr, "-rtc_set_time_from_pi"},
    {"-h", 0, ValueKind::None, help, nullptr},
    {"-help", 0, ValueKind::None, help, nullptr},
    {"--help", 0, ValueKind::None, help, nullptr},
    {"--version", 0, ValueKind::None, version, nullptr},
};

const int OPTION_COUNT = int(sizeof OPTIONS / sizeof OPTIONS[0]);

const Option *find_option(const char *entry) {
  for (const Option &o : OPTIONS)
    if (strcmp(o.name, entry) == 0) return &o;
  return nullptr;
}
