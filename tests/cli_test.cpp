// The front end: option parsing, dispatch and the identity commands.
#include "tests/harness.h"

#include <gtest/gtest.h>

namespace {

// A board command as it crosses the bus: code, then the two guard bytes.
std::vector<std::vector<int>> command_writes(int code) {
  return {{71, code}, {65, 0xA5}, {66, 0x5A}};
}

// The same after the read pointer of the signature check.
std::vector<std::vector<int>> checked_command_writes(int code) {
  std::vector<std::vector<int>> w = {{0x40, 0x00}};
  for (const auto &c : command_writes(code)) w.push_back(c);
  return w;
}

TEST(Cli, no_options_prints_missing_arguments) {
  SimRun r = run_sim(traced_world(), {});
  EXPECT_EQ(r.out, "ERROR: Missing arguments\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(transfers(r).empty());
}

TEST(Cli, unknown_entries_end_the_run_before_any_command_and_say_why_on_standard_error) {
  const std::string LISTS = "tarnlet -help lists the options)\n";
  struct Case {
    std::string entry, err;
  };
  for (const Case &c : std::vector<Case>{
           {"-STATUS", "tarnlet: '-STATUS': not an option (did you mean -status? " + LISTS},
           {"--status", "tarnlet: '--status': not an option (did you mean -status? " + LISTS},
           {"status", "tarnlet: 'status': not an option (did you mean -status? " + LISTS},
           {"-json", "tarnlet: '-json': not an option (did you mean --json? " + LISTS},
           {"-statuss", "tarnlet: '-statuss': not an option (" + LISTS},
           {"--frobnicate", "tarnlet: '--frobnicate': not an option (" + LISTS},
           {"", "tarnlet: '': not an option (" + LISTS},
       }) {
    SimRun r = run_sim(traced_world(), {"-sw_rev", c.entry, "-status"});
    EXPECT_EQ(r.out, "ERROR: Unknown argument " + c.entry + "\n") << c.entry;
    EXPECT_EQ(r.err, c.err) << c.entry;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(trace_entries(r).empty());
  }
  SimRun alone = run_sim(traced_world(), {"--frobnicate"});
  EXPECT_EQ(alone.out, "ERROR: Unknown argument --frobnicate\n");
  EXPECT_EQ(alone.err, "tarnlet: '--frobnicate': not an option (" + LISTS);
  EXPECT_EQ(alone.exit_code, 1);
}

TEST(Cli, missing_values_at_the_end_are_refused_without_bus_access_and_say_what_the_option_takes) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
    std::string takes;  // in the line on standard error
  };
  std::vector<Case> cases = {
      {{"-i2c_addr"}, "-i2c_addr", "takes 1 value, ADDR, and none follows"},
      {{"-fan_speed"}, "-fan_speed", "takes 1 value, 50|75|100, and none follows"},
      {{"-io_out", "1"}, "-io_out", "takes 2 values, IO LEVEL, and 1 follows"},
      {{"-io_set_direction"}, "-io_set_direction", "takes 2 values, IO DIR, and none follows"},
      {{"-charger_on", "14.4"}, "-charger_on", "takes 2 values, VOLTS AMPS, and 1 follows"},
      // A decimal comma makes one value of two.
      {{"-charger_on", "14,4"}, "-charger_on", "takes 2 values, VOLTS AMPS, and 1 follows"},
      {{"-set_wake_up_sources", "1", "2"}, "-set_wake_up_sources",
       "takes 3 values, SOLAR BATTERY SECONDS, and 2 follow"},
      {{"-sleep"}, "-sleep", "takes 1 value, SECONDS, and none follows"},
      {{"-power_cycle"}, "-power_cycle", "takes 1 value, SECONDS, and none follows"},
      {{"-i2c_change_addr"}, "-i2c_change_addr", "takes 1 value, NEW, and none follows"},
      {{"-status", "-fw_update"}, "-fw_update", "takes 1 value, FILE, and none follows"},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(traced_world(), c.args);
    EXPECT_EQ(r.out, "ERROR: Missing value for " + c.option + "\n") << c.option;
    EXPECT_EQ(r.err, "tarnlet: " + c.option + ": " + c.takes + " (tarnlet -help says what each option takes)\n")
        << c.option;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(trace_entries(r).empty()) << c.option;
  }
}

TEST(Cli, clear_errors_before_a_missing_value_still_runs_at_once) {
  SimRun r = run_sim(traced_world(), {"-clear_errors", "-fan_speed"});
  EXPECT_EQ(r.out, "Clearing errors\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(writes_to(r, 0), checked_command_writes(11));
}

TEST(Cli, sw_rev_prints_the_version_without_the_bus_or_root) {
  json world = traced_world();
  world["root"] = false;
  SimRun r = run_sim(world, {"-sw_rev"});
  EXPECT_EQ(r.out, "2.3\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(trace_entries(r).empty());
}

TEST(Cli, the_last_command_named_is_the_one_that_runs) {
  SimRun r = run_sim(traced_world(), {"-status", "-charger_on", "50", "2", "-board_info"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("F/W Rev \t2.3\n", 0), 0u) << r.out;
  EXPECT_EQ(writes_to(r, 0), (std::vector<std::vector<int>>{{0x40, 0}}));
}

TEST(Cli, i2c_addr_reads_hex_with_or_without_prefix_wherever_it_stands) {
  json world = traced_world();
  world["boards"] = json::array({board_at(0x41)});
  for (auto args : std::vector<std::vector<std::string>>{{"-board_info", "-i2c_addr", "41"},
                                                         {"-i2c_addr", "0x41", "-board_info"},
                                                         {"-i2c_addr", "0X41", "-board_info"},
                                                         {"-i2c_addr", "+41", "-board_info"},
                                                         {"-i2c_addr", "7", "-i2c_addr", " 41", "-board_info"}}) {
    SimRun r = run_sim(world, args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("i2c Address \t41\n"), std::string::npos) << args[1] << "\n" << r.out;
    for (const auto &t : transfers(r)) EXPECT_EQ(t["addr"], 0x41);
  }
}

TEST(Cli, i2c_addr_with_anything_after_its_digits_is_refused_before_the_bus) {
  json world = traced_world();
  world["boards"] = json::array({board_at(0x41)});
  SimRun r = run_sim(world, {"-i2c_addr", "41zz", "-board_info"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarnlet: -i2c_addr: '41zz' is not a number: 'zz' follows 41 (write the address in hexadecimal "
                   "digits, e.g. 41 or 0x41)\n");
  EXPECT_TRUE(trace_entries(r).empty());
}

TEST(Cli, i2c_addr_alone_does_nothing_and_exits_zero) {
  SimRun r = run_sim(traced_world(), {"-i2c_addr", "41"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(trace_entries(r).empty());
}

TEST(Cli, clear_errors_runs_at_once_with_the_address_given_before_it) {
  json world = traced_world();
  world["boards"] = json::array({board_at(0), board_at(0x41)});
  world["boards"][1]["registers"] = json::array();
  for (int i = 0; i < 72; i++) world["boards"][1]["registers"].push_back(0);
  world["boards"][1]["registers"][0] = 0x3D;
  world["boards"][1]["registers"][1] = 0xC2;
  world["boards"][1]["registers"][8] = 0x41;
  world["boards"][1]["registers"][58] = 0x03;

  SimRun r = run_sim(world, {"-i2c_addr", "41", "-clear_errors", "-status"});
  EXPECT_EQ(r.out, "Clearing errors\n");
  EXPECT_EQ(r.exit_code, 0);
  // The signature, then the command; no status report.
  EXPECT_EQ(writes_to(r, 0x41), checked_command_writes(11));
  EXPECT_EQ(trace_entries(r, "read").size(), 1u);
  EXPECT_EQ(r.world["boards"][1]["registers"][58], 0);

  SimRun later = run_sim(world, {"-clear_errors", "-i2c_addr", "41"});
  EXPECT_EQ(writes_to(later, 0), checked_command_writes(11));
  EXPECT_TRUE(writes_to(later, 0x41).empty());
}

TEST(Cli, clear_errors_exit_status_is_the_command_status) {
  json world = traced_world();
  world["faults"] = json::array({nack(0, "write", {65})});
  SimRun r = run_sim(world, {"-clear_errors"});
  EXPECT_EQ(r.out, "Clearing errors\nError: I2C write error 1\n");
  EXPECT_EQ(r.exit_code, 1);
  // No second guard byte after a failed first one.
  EXPECT_EQ(writes_to(r, 0), (std::vector<std::vector<int>>{{0x40, 0x00}, {71, 11}, {65, 0xA5}}));
}

TEST(Cli, i2c_change_addr_checks_the_address_given_before_it_at_parse_time) {
  for (std::string from : {"80", "-1", "100"}) {
    SimRun r = run_sim(traced_world(), {"-i2c_addr", from, "-i2c_change_addr", "10", "-status"});
    EXPECT_EQ(r.out, "ERROR: I2C address is out of range, needs to be between 00 and 7F\n") << from;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(trace_entries(r).empty());
  }
  // The new address is not checked here; an -i2c_addr after it is refused
  // as it is parsed.
  SimRun r = run_sim(traced_world(), {"-i2c_change_addr", "10", "-i2c_addr", "80", "-sw_rev"});
  EXPECT_EQ(r.out, "ERROR: I2C address is out of range, needs to be between 00 and 7F\n");
  EXPECT_EQ(r.exit_code, 1);
  SimRun r2 = run_sim(traced_world(), {"-i2c_change_addr", "80", "-sw_rev"});
  EXPECT_EQ(r2.out, "2.3\n");
}

TEST(Cli, keep_alarm_goes_only_with_the_set_time_command) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--keep-alarm"},
           {"-status", "--keep-alarm"},
           {"--keep-alarm", "-rtc_status"},
           {"-rtc_set_time_from_pi", "--keep-alarm", "-rtc_copy_time_to_pi"}}) {
    SimRun r = run_sim(traced_world(), args);
    EXPECT_EQ(r.out, "ERROR: --keep-alarm works only with -rtc_set_time_from_pi\n") << args[0];
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_TRUE(trace_entries(r).empty()) << args[0];
  }
}

TEST(Cli, board_info_prints_the_identity_header) {
  json world = traced_world();
  world["boards"] = json::array({board_at(0)});
  json regs = json::array();
  for (int i = 0; i < 72; i++) regs.push_back(0);
  regs[0] = 0x3D;
  regs[1] = 0xC2;
  regs[2] = 0x0A;   // 0.10
  regs[3] = 0x21;
  regs[4] = 200;
  regs[5] = 0x78;   // PCODE 0x5678 = 22136
  regs[6] = 0x56;
  regs[7] = 0x23;
  regs[8] = 0x2b;
  world["boards"][0]["registers"] = regs;
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out,
            "F/W Rev \t2.3\n"
            "S/W Rev \t2.3\n"
            "BTLDR Rev \t0.10\n"
            "PCB Rev \t2.1\n"
            "PCBA \t\t200\n"
            "PCODE \t\t22136\n"
            "i2c Address \t2b\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(trace_lines_without_polls(r), (std::vector<std::string>{
                                "lock tries=1 taken", "write 0x00 40 00 ok", "sleep 1000",
                                "read 0x00 n=72 ok", "unlock posted", "sleep 1000"}));
}

TEST(Cli, board_info_refuses_a_wrong_signature) {
  json world = traced_world();
  world["boards"] = json::array({board_at(0, "bootloader")});
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out, "Error: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST(Cli, board_info_after_a_failed_read_exits_with_the_read_status) {
  json world = traced_world();
  world["faults"] = json::array({nack(0, "read")});
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out, "Error: I2C read error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
