// The commands that cut the power or change the board's settings, where one
// bad moment would do the worst: a parameter write that fails, a board that
// answers from its bootloader or a device that is not the board, an address
// or a delay that names nothing sound.
#include "tests/board_world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

const std::string NO_ANSWER = "tarnlet: board at 0x00: no answer: NACK (run tarnlet -i2c_find to look for the board)\n";
const std::string IN_BOOTLOADER =
    "tarnlet: board at 0x00: signature 11 ee: the board runs its bootloader, not its application (run "
    "tarnlet -fw_update with the board's firmware file to restore it)\n";
const std::string NOT_THE_BOARD =
    "tarnlet: board at 0x00: signature 00 00, not the application's 3d c2: the device there is not the "
    "power board (run tarnlet -i2c_find to look for the board)\n";

json pending(const SimRun &run) { return run.world["boards"][0].value("pending", json()); }

// The settings --nut-kill-power reads: wake-up at 16 V solar or 12.80 V
// battery, the power off after 60 s.
std::string kill_power_settings() {
  return settings_file(
      "low_battery_volts = 12.01\nbattery_wake_volts = 12.80\nsolar_wake_volts = 16\n"
      "power_off_delay_seconds = 60\nboard_address = 0x00\n");
}

// The board writes that would run a command: a code or a guard byte.
std::vector<std::vector<int>> command_bytes(const SimRun &run) {
  std::vector<std::vector<int>> found;
  for (const auto &w : writes_to(run, 0))
    if (w.size() == 2 && (w[0] == REG_COMMAND || w[0] == REG_GUARD_1 || w[0] == REG_GUARD_2)) found.push_back(w);
  return found;
}

// No RTC register is written (a one-byte write is a read's pointer).
bool no_rtc_register_written(const SimRun &run) {
  for (const auto &w : writes_to(run, 0x6F))
    if (w.size() > 1) return false;
  return true;
}

// Every write to the board is the read pointer of the application.
bool only_read_pointers(const SimRun &run) {
  for (const auto &w : writes_to(run, 0))
    if (!(w.size() == 2 && w[0] == APP_READ_PREFIX)) return false;
  return true;
}

}  // namespace

// One NACK on the write of the parameter: the command it belongs to is not
// sent, nor anything after it, and nothing is left pending on the board.
TEST(PowerPath, a_failed_parameter_write_sends_no_command_code_and_leaves_nothing_pending) {
  const std::string settings = kill_power_settings();
  auto nack_on = [](std::vector<int> prefix) {
    return json{{"addr", 0}, {"dir", "write"}, {"prefix", prefix}, {"effect", "nack"}};
  };
  struct Case {
    std::vector<std::string> args;
    json fault;
    std::string out;
    std::string err;  // after the no-answer line
    size_t command_bytes;  // codes and guards that went out before the failure
  };
  const Case cases[] = {
      {{"-sleep", "60"}, nack_on({REG_PARAM_LO, 60}), "Error: I2C write error 1\n",
       "tarnlet: board at 0x00: command 24 (delay) not sent: the write of its parameter to register 67 failed "
       "(run the command again)\n",
       0},
      // The wake-up thresholds and sources go out; the delay's parameter
      // fails: neither the delay nor the sleep follows it.
      {{"--nut-config", settings, "--nut-kill-power"}, nack_on({REG_PARAM_LO, 60}),
       "Solar Panel \t 16.00\nBattery \t 12.80\nRTC \t\t Disabled\nError: I2C write error 1\n",
       "tarnlet: board at 0x00: command 24 (delay) not sent: the write of its parameter to register 67 failed "
       "(run the command again)\n",
       9},
      {{"-charger_on", "14.4", "2.5"}, nack_on({REG_PARAM_LO}), "Error: I2C write error 1\nFailed to enable battery charger\n",
       "tarnlet: board at 0x00: command 17 (charge voltage) not sent: the write of its parameter to register 67 "
       "failed (run the command again)\n",
       0},
  };
  for (const Case &c : cases) {
    const std::string what = json(c.args).dump();
    BoardWorld b;
    b.u8(REG_CHARGER, 0x00).u16(REG_CHARGE_VOLTAGE, 856).u16(REG_CHARGE_CURRENT, 396);
    SimRun r = run_sim(b.fault(c.fault).world(), c.args);
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, NO_ANSWER + c.err) << what;
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_EQ(command_bytes(r).size(), c.command_bytes) << what;
    for (const auto &w : command_bytes(r)) {
      EXPECT_NE(w, (std::vector<int>{REG_COMMAND, CMD_SET_DELAY})) << what;
      EXPECT_NE(w, (std::vector<int>{REG_COMMAND, CMD_SLEEP})) << what;
    }
    EXPECT_TRUE(pending(r).is_null()) << what;
    // The charger keeps what it had.
    EXPECT_EQ(board_registers(r)[REG_CHARGER], 0x00) << what;
    EXPECT_EQ(board_u16(r, REG_CHARGE_VOLTAGE), 856u) << what;
    EXPECT_EQ(board_u16(r, REG_CHARGE_CURRENT), 396u) << what;
  }
}

// A board in its bootloader (an interrupted update) answers every read with
// the bootloader's registers: no reading is printed from them and no command
// is sent to it.
TEST(PowerPath, a_board_in_its_bootloader_gets_no_command_and_gives_no_reading) {
  const std::string settings = kill_power_settings();
  const std::string FAILED = "Error: Read Failed\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Under --json what the text commands print goes to standard error, after
  // the reason.
  const Case cases[] = {
      {{"-temp"}, FAILED},
      {{"-current_5v"}, FAILED},
      {{"-current_solar"}, FAILED},
      {{"-solar_v"}, FAILED},
      {{"-battery_v"}, FAILED},
      {{"--json", "-solar_v"}, ""},
      {{"-status"}, FAILED},
      {{"-board_info"}, FAILED},
      {{"-io_read_inputs"}, FAILED},
      {{"-io_read_direction"}, FAILED},
      {{"-read_wake_up_sources"}, FAILED},
      {{"-fan_speed", "75"}, FAILED},
      {{"-io_set_direction", "1", "1"}, FAILED},
      {{"-io_out", "1", "1"}, FAILED},
      {{"-charger_off"}, FAILED},
      {{"-charger_on", "14.4", "2.5"}, FAILED + "Failed to enable battery charger\n"},
      {{"-set_wake_up_sources", "5.5", "12.5", "60"}, FAILED},
      {{"-sleep", "60"}, FAILED},
      {{"--json", "-sleep", "60"}, ""},
      {{"-power_cycle", "60"}, FAILED},
      {{"-clear_errors"}, "Clearing errors\n" + FAILED},
      {{"-rtc_set_time_from_pi"}, FAILED},
      // The RTC's report shows its alarm by the board's RTC wake-up bit.
      {{"-rtc_status"}, FAILED},
      // The wake-up sources, then the power-down: each refuses.
      {{"--nut-config", settings, "--nut-kill-power"}, FAILED + FAILED},
  };
  for (const Case &c : cases) {
    const std::string what = json(c.args).dump();
    SimRun r = run_sim(BoardWorld().in_bootloader().world(), c.args);
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_EQ(r.err, IN_BOOTLOADER + (c.args[0] == "--json" ? FAILED : "")) << what;
    EXPECT_TRUE(only_read_pointers(r)) << what << " " << json(writes_to(r, 0)).dump();
    EXPECT_TRUE(no_rtc_register_written(r)) << what;
    EXPECT_EQ(r.world["boards"][0]["mode"], "bootloader") << what;
    EXPECT_TRUE(pending(r).is_null()) << what;
  }
}

// A device at the address that is not the board (signature 00 00) is taken
// for no board either.
TEST(PowerPath, a_device_that_is_not_the_board_gets_no_command_and_gives_no_reading) {
  for (std::vector<std::string> args : {std::vector<std::string>{"-battery_v"}, {"-status"}, {"-sleep", "60"},
                                        {"-charger_on", "14.4", "2.5"}}) {
    SimRun r = run_sim(BoardWorld().u16(REG_SIGNATURE, 0x0000).world(), args);
    EXPECT_EQ(r.out.rfind("Error: Read Failed\n", 0), 0u) << args[0] << "\n" << r.out;
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, NOT_THE_BOARD) << args[0];
    EXPECT_TRUE(only_read_pointers(r)) << args[0];
    EXPECT_TRUE(pending(r).is_null()) << args[0];
  }
}

// Refused as the command line is read, before the bus is touched.
TEST(PowerPath, an_address_or_a_delay_that_names_nothing_sound_is_refused_before_the_bus) {
  const std::string RANGE = "ERROR: I2C address is out of range, needs to be between 00 and 7F\n";
  const std::string RTC =
      "ERROR: I2C address(6f) is already used by the Real Time Clock, please choose a different address\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::string HEXADECIMAL = " (addresses are hexadecimal, 00 to 7f)\n";
  const std::string OF_RTC =
      "tarnlet: -i2c_addr: 6f is the RTC's address, which the board is never given (tarnlet -i2c_find finds the "
      "board)\n";
  const std::string ABOVE = " is above 7f, the highest seven-bit address" + HEXADECIMAL;
  const Case cases[] = {
      {{"-i2c_addr", "6f", "-battery_v"}, RTC, OF_RTC},
      {{"-i2c_addr", "6F", "-charger_on", "14.4", "2.5"}, RTC, OF_RTC},
      {{"-battery_v", "-i2c_addr", "0x6f"}, RTC, OF_RTC},
      {{"-i2c_addr", "zz", "-sleep", "60"}, "",
       "tarnlet: -i2c_addr: 'zz' is not a number (write the address in hexadecimal digits, e.g. 41 or 0x41)\n"},
      {{"-i2c_addr", "200", "-battery_v"}, RANGE, "tarnlet: -i2c_addr: 200" + ABOVE},
      {{"-i2c_addr", "80", "-status"}, RANGE, "tarnlet: -i2c_addr: 80" + ABOVE},
      {{"-i2c_addr", "-1", "-clear_errors"}, RANGE, "tarnlet: -i2c_addr: -1 is below 00" + HEXADECIMAL},
      {{"-sleep", "-5"}, "", "tarnlet: delay -5 s: below 0, nothing sent (give 0 to 255 seconds)\n"},
      {{"-power_cycle", "-1"}, "", "tarnlet: delay -1 s: below 0, nothing sent (give 0 to 255 seconds)\n"},
      {{"--json", "-sleep", "-5"}, "", "tarnlet: delay -5 s: below 0, nothing sent (give 0 to 255 seconds)\n"},
      // Without a digit the delay would read as 0, with anything after its
      // digits as they go.
      {{"-sleep", "soon"}, "", "tarnlet: -sleep: 'soon' is not a number (write a whole number in decimal digits and no unit)\n"},
      {{"-power_cycle", ""}, "", "tarnlet: -power_cycle: '' is not a number (write a whole number in decimal digits and no unit)\n"},
      {{"-sleep", "0x10"}, "",
       "tarnlet: -sleep: '0x10' is not a number: 'x10' follows 0 (write a whole number in decimal digits and no unit)\n"},
  };
  for (const Case &c : cases) {
    const std::string what = json(c.args).dump();
    SimRun r = run_sim(BoardWorld().world(), c.args);
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_TRUE(trace_entries(r).empty()) << what;
  }
  // Above 255 is still taken as 255, with its warning.
  SimRun r = run_sim(BoardWorld().world(), {"-sleep", "300"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "tarnlet: delay 300 s: above 255 (taken as 255)\n");
  EXPECT_EQ(pending(r), (json{{"action", "sleep"}, {"delay_s", 255}}));
}
