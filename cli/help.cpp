#include "cli/help.h"

#include "cli/version.h"

#include <cstdio>

namespace {

// Grouped as the README groups the options.
constexpr const char USAGE[] =
    "Usage: tarnlet [-i2c_addr ADDR] [-i2c_bus WAY] OPTION [VALUE...]\n"
    "Manages the power board on the Raspberry Pi's I2C bus (GPIO 2 and 3): through\n"
    "the kernel's adapter /dev/i2c-N where the kernel owns the bus (I2C enabled, a\n"
    "Pi 5), else by driving BSC1 through /dev/mem as root. One command runs; when\n"
    "several are given, the last one wins. ADDR and NEW are hexadecimal, other\n"
    "integers decimal.\n"
    "\n"
    "Board address and bus:\n"
    "  -i2c_addr ADDR                talk to the board at ADDR (default 0)\n"
    "  -i2c_bus WAY                  auto (default), mem (BSC1 through /dev/mem)\n"
    "                                or an adapter node such as /dev/i2c-1\n"
    "\n"
    "Identity:\n"
    "  -board_info                   the board's revisions, PCBA, PCODE and address\n"
    "  -sw_rev                       the tool's version (" TOOL_VERSION_TEXT ")\n"
    "\n"
    "Telemetry:\n"
    "  -status                       battery, charger, solar, 5 V, fan, temperature\n"
    "  -battery_v                    battery voltage in volts\n"
    "  -solar_v                      solar panel voltage in volts\n"
    "  -current_5v                   current drawn from the 5 V output in amperes\n"
    "  -current_solar                solar panel current in amperes\n"
    "  -temp                         board temperature in degrees Celsius\n"
    "  -io_read_inputs               input values of IO_1 to IO_4\n"
    "  -io_read_direction            IN or OUT for IO_1 to IO_4\n"
    "\n"
    "Settings:\n"
    "  -charger_on VOLTS AMPS        enable the charger at 6-30 V and 0.1-3 A\n"
    "  -charger_off                  disable the charger\n"
    "  -fan_speed 50|75|100          fan speed in percent; any other value stops it\n"
    "  -io_set_direction IO DIR      IO line 1-4 as input (odd DIR) or output\n"
    "  -io_out IO LEVEL              drive IO line 1-4 high (odd LEVEL) or low\n"
    "  -clear_errors                 clear error flags at once, ignore later options\n"
    "\n"
    "Power:\n"
    "  -sleep SECONDS                cut the Pi's power after 0-255 seconds\n"
    "  -power_cycle SECONDS          cut and restore the Pi's power after 0-255 s\n"
    "  -set_wake_up_sources SOLAR BATTERY SECONDS\n"
    "                                wake by solar, battery volts, RTC alarm; 0: off\n"
    "  -read_wake_up_sources         show the enabled wake-up sources\n"
    "\n"
    "Power events (NUT):\n"
    "  --nut                         the board's state as dummy-ups variables\n"
    "  --nut-kill-power              arm the wake-up sources, cut the power (hook)\n"
    "  --nut-settings                the settings in force, the defaults filled in\n"
    "  --nut-config FILE             settings instead of\n"
    "                                " TARNLET_NUT_CONFIG_FILE "\n"
    "  --settings-address            talk to the board at the settings' address\n"
    "\n"
    "Schedules (settings in the same file):\n"
    "  --schedule                    next sleep and wake, the alarm, the units\n"
    "  --schedule-sleep              arm the next wake, then power off now\n"
    "  --schedule-timer              with --schedule-sleep: as the timer, waiting\n"
    "                                for min_up and for logged-in users\n"
    "  --schedule-kill-power         the power cut after a scheduled poweroff (hook)\n"
    "  --schedule-units DIR          write the sleep timer into DIR (generator)\n"
    "\n"
    "Clock:\n"
    "  -rtc_set_time_from_pi         set the RTC from the system clock\n"
    "  --keep-alarm                  with -rtc_set_time_from_pi: keep alarm 0 armed\n"
    "  -rtc_copy_time_to_pi          set the system clock from the RTC (runs date)\n"
    "  -rtc_status                   the RTC's time (or that it stopped) and alarm\n"
    "\n"
    "Maintenance:\n"
    "  -i2c_find                     find the board; exits with its address, or 255\n"
    "  -i2c_change_addr NEW          move the board at -i2c_addr to address NEW\n"
    "  -fw_update FILE               write, verify and start the firmware in FILE\n"
    "\n"
    "Output formats:\n"
    "  --json                        print the report as one JSON document; with\n"
    "                                a command that changes something, {\"ok\": true}\n"
    "  --metrics                     the board's and RTC's Prometheus metrics\n"
    "  --metrics-file FILE           the same, written to FILE whole (for a timer)\n"
    "\n"
    "Help:\n"
    "  -h, -help, --help             show this text and exit\n"
    "  --version                     show the version and exit\n"
    "\n"
    "Exit status: 0 when the command worked, non-zero when it failed; -i2c_find\n"
    "exits with the address found. See tarnlet(8).\n";

}  // namespace

Status help_command() {
  fputs(USAGE, stdout);
  return 0;
}

Status version_command() {
  printf("tarnlet %d.%d\n", TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  return 0;
}
