// The front end: reads every option from left to right, remembers the board
// address and the last command named, then runs that one command.
#include "cli/cli.h"

#include "board/control.h"
#include "board/link.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "bus/bus.h"
#include "cli/help.h"
#include "cli/identity.h"
#include "maintenance/discovery.h"
#include "maintenance/firmware.h"
#include "platform/platform.h"
#include "rtc/clock_sync.h"
#include "rtc/wake.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum class Command {
  None, I2cFind, RtcSetTimeFromPi, RtcCopyTimeToPi, RtcStatus, BoardInfo, Temp,
  Current5v, CurrentSolar, SolarV, BatteryV, Status, FanSpeed, IoReadInputs,
  IoReadDirection, IoSetDirection, IoOut, ChargerOff, ChargerOn, SetWakeUpSources,
  ReadWakeUpSources, Sleep, PowerCycle, I2cChangeAddr, SwRev, FwUpdate,
  // Not commands: they act during the parse.
  I2cAddr, I2cBus, ClearErrors, Help, Version,
};

enum class Value { None, Int10, Int16, Float, Text };

struct Option {
  const char *name;
  Command command;
  int values;
  Value kind;
};

constexpr Option OPTIONS[] = {
    {"-i2c_addr", Command::I2cAddr, 1, Value::Int16},
    {"-i2c_bus", Command::I2cBus, 1, Value::Text},
    {"-i2c_find", Command::I2cFind, 0, Value::None},
    {"-rtc_set_time_from_pi", Command::RtcSetTimeFromPi, 0, Value::None},
    {"-rtc_copy_time_to_pi", Command::RtcCopyTimeToPi, 0, Value::None},
    {"-rtc_status", Command::RtcStatus, 0, Value::None},
    {"-board_info", Command::BoardInfo, 0, Value::None},
    {"-temp", Command::Temp, 0, Value::None},
    {"-current_5v", Command::Current5v, 0, Value::None},
    {"-current_solar", Command::CurrentSolar, 0, Value::None},
    {"-solar_v", Command::SolarV, 0, Value::None},
    {"-battery_v", Command::BatteryV, 0, Value::None},
    {"-status", Command::Status, 0, Value::None},
    {"-fan_speed", Command::FanSpeed, 1, Value::Int10},
    {"-io_read_inputs", Command::IoReadInputs, 0, Value::None},
    {"-io_read_direction", Command::IoReadDirection, 0, Value::None},
    {"-io_set_direction", Command::IoSetDirection, 2, Value::Int10},
    {"-io_out", Command::IoOut, 2, Value::Int10},
    {"-charger_off", Command::ChargerOff, 0, Value::None},
    {"-charger_on", Command::ChargerOn, 2, Value::Float},
    {"-set_wake_up_sources", Command::SetWakeUpSources, 3, Value::Float},
    {"-read_wake_up_sources", Command::ReadWakeUpSources, 0, Value::None},
    {"-sleep", Command::Sleep, 1, Value::Int10},
    {"-power_cycle", Command::PowerCycle, 1, Value::Int10},
    {"-i2c_change_addr", Command::I2cChangeAddr, 1, Value::Int16},
    {"-sw_rev", Command::SwRev, 0, Value::None},
    {"-fw_update", Command::FwUpdate, 1, Value::Text},
    {"-clear_errors", Command::ClearErrors, 0, Value::None},
    {"-h", Command::Help, 0, Value::None},
    {"-help", Command::Help, 0, Value::None},
    {"--help", Command::Help, 0, Value::None},
    {"--version", Command::Version, 0, Value::None},
};

// The values of the selected command, as parsed.
struct Values {
  int ints[3] = {};
  float floats[3] = {};
  const char *text = nullptr;
};

const Option *find_option(const char *entry) {
  for (const Option &o : OPTIONS)
    if (strcmp(o.name, entry) == 0) return &o;
  return nullptr;
}

// strtol into a 32-bit int: out-of-range values stop at the int limits on
// every platform, whatever the width of long.
int parse_int(const char *text, int base) {
  long long v = strtoll(text, nullptr, base);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

void store_values(const Option &o, char **entries, Values *values) {
  for (int k = 0; k < o.values; k++) {
    const char *text = entries[k];
    switch (o.kind) {
      case Value::Int10: values->ints[k] = parse_int(text, 10); break;
      case Value::Int16: values->ints[k] = parse_int(text, 16); break;
      case Value::Float: values->floats[k] = float(strtod(text, nullptr)); break;
      case Value::Text: values->text = text; break;
      case Value::None: break;
    }
  }
}

int run_command(Command command, const Values &v, int *current_address) {
  switch (command) {
    case Command::None: return 0;
    case Command::I2cFind: return i2c_find_command(current_address);
    case Command::RtcSetTimeFromPi: return rtc_set_time_from_pi_command();
    case Command::RtcCopyTimeToPi: return rtc_copy_time_to_pi_command();
    case Command::RtcStatus: return rtc_status_command();
    case Command::BoardInfo: return board_info_command();
    case Command::Temp: return temp_report();
    case Command::Current5v: return current_5v_report();
    case Command::CurrentSolar: return current_solar_report();
    case Command::SolarV: return solar_v_report();
    case Command::BatteryV: return battery_v_report();
    case Command::Status: return status_report();
    case Command::FanSpeed: return fan_speed_command(v.ints[0]);
    case Command::IoReadInputs: return io_inputs_report();
    case Command::IoReadDirection: return io_direction_report();
    case Command::IoSetDirection: return io_set_direction_command(v.ints[0], v.ints[1]);
    case Command::IoOut: return io_out_command(v.ints[0], v.ints[1]);
    case Command::ChargerOff: return charger_off_command();
    case Command::ChargerOn: return charger_on_command(v.floats[0], v.floats[1]);
    case Command::SetWakeUpSources:
      return set_wake_up_sources_command(v.floats[0], v.floats[1], v.floats[2]);
    case Command::ReadWakeUpSources: return read_wake_up_sources_command();
    case Command::Sleep: return sleep_command(v.ints[0]);
    case Command::PowerCycle: return power_cycle_command(v.ints[0]);
    case Command::I2cChangeAddr: return i2c_change_addr_command(*current_address, v.ints[0]);
    case Command::SwRev: return sw_rev_command();
    case Command::FwUpdate: return fw_update_command(v.text);
    case Command::I2cAddr:
    case Command::I2cBus:
    case Command::ClearErrors:
    case Command::Help:
    case Command::Version: break;
  }
  return 1;
}

}  // namespace

int cli_run(int argc, char **argv) {
  platform_process_init();
  int current_address = 0;
  Command selected = Command::None;
  Values values;
  set_board_speed(400000);

  if (argc <= 1) {
    puts("ERROR: Missing arguments");
    return 1;
  }
  for (int i = 1; i < argc;) {
    const Option *o = find_option(argv[i]);
    if (!o) {
      printf("ERROR: Unknown argument %s\n", argv[i]);
      return 1;
    }
    if (i + o->values >= argc) {
      printf("ERROR: Missing value for %s\n", o->name);
      return 1;
    }
    char **entries = &argv[i + 1];
    switch (o->command) {
      case Command::I2cAddr:
        current_address = parse_int(entries[0], 16);
        set_board_address(current_address);
        break;
      case Command::I2cBus:
        if (!bus_set_way(entries[0])) {
          printf("ERROR: Unknown I2C bus %s, needs to be auto, mem or /dev/i2c-N\n", entries[0]);
          return 1;
        }
        break;
      case Command::ClearErrors:
        puts("Clearing errors");
        return board_command(CMD_CLEAR_ERRORS);
      // Like -clear_errors, help and version act where the parse meets them.
      case Command::Help: return help_command();
      case Command::Version: return version_command();
      case Command::I2cChangeAddr:
        selected = o->command;
        store_values(*o, entries, &values);
        // Checks the address to move from; the new one is checked when the
        // command runs.
        if (current_address < 0 || current_address > 0x7F) {
          puts("ERROR: I2C address is out of range, needs to be between 00 and 7F");
          return 1;
        }
        break;
      default:
        selected = o->command;
        store_values(*o, entries, &values);
        break;
    }
    i += 1 + o->values;
  }
  return run_command(selected, values, &current_address);
}
