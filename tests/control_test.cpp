/*
 * Runs the board's control commands (fan, I/O pins, charger, sleep, power cycle) in the simulator
 * and checks what each one prints, its exit code, the exact bytes it puts on the bus and what the
 * board holds afterwards. A test describes a board with BoardWorld, adds a fault where an exchange
 * is to fail, and passes the resulting world to run_sim with the command's arguments. The expected
 * traffic is built from small write lists joined in order with `then`, so a write that is missing,
 * extra or out of order fails the comparison. Worlds are built anew for each run, so no case
 * depends on an earlier one.
 */
#include "tests/board_world.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>

namespace {

using Writes = std::vector<std::vector<int>>;
using Reads = std::vector<std::pair<int, int>>;

// A register read begins with this write, so reads show up in the write lists too. The pointer
// stays in the list even when the read that follows it is refused.
Writes pointer(int reg) { return {{APP_READ_PREFIX, reg}}; }
// Every command reads the board's signature first.
const Writes SIGNATURE = pointer(REG_SIGNATURE);
// A one-byte parameter goes to the low register alone; the high one is not written.
Writes param(int value) { return {{REG_PARAM_LO, value}}; }
// Two separate writes, low byte first: 892 is 0x037C, so it goes out as 0x7C and then 0x03.
Writes param16(int lo, int hi) { return {{REG_PARAM_LO, lo}, {REG_PARAM_HI, hi}}; }

// Gives JSON null when the board has no power action waiting, which is what the failure tests look
// for.
json pending(const SimRun &run) { return run.world["boards"][0].value("pending", json()); }

// Compared character for character with the command's output, so the wording here has to change
// together with the command's.
const char *const ADVICE = "Please call \"sudo poweroff\" to safety power down the PI\n";

// What -charger_on 14.4 2.5 writes to the board: the signature read, the
// voltage (892) and the current (495) with their commands, the charger read,
// `charger` with its command and the two read-backs unless the read failed
// (charger < 0).
Writes charger_on_14_4_2_5_writes(int charger) {
  // 0x037C is 3 * 256 + 124 = 892. The parameter goes before the command code that uses it.
  Writes w = then(SIGNATURE, then(param16(0x7C, 0x03), command_writes(CMD_SET_CHARGE_VOLTAGE)));
  // 0x01EF is 256 + 239 = 495.
  w = then(w, then(param16(0xEF, 0x01), command_writes(CMD_SET_CHARGE_CURRENT)));
  w = then(w, pointer(REG_CHARGER));
  // The list ends with the pointer write: that write went through and the read after it failed, so
  // there is no charger byte to change and send back.
  if (charger < 0) return w;
  w = then(w, then(param(charger), command_writes(CMD_SET_CHARGER)));
  // The read-backs come last, after the charger is switched on, and supply the figures of the
  // success line.
  return then(w, then(pointer(REG_CHARGE_VOLTAGE), pointer(REG_CHARGE_CURRENT)));
}

// Two commands in a row: the delay has to be set before the code that starts the countdown. The
// second command has no parameter write of its own.
Writes delay_then(int delay, int code) {
  return then(then(param(delay), command_writes(CMD_SET_DELAY)), command_writes(code));
}

}  // namespace

// Each row gives the register's byte before the command and the whole byte that must be sent, so a
// row also shows that the neighbouring bits survive.
TEST(ReadModifyWrite, sends_the_changed_byte_with_its_command_and_the_board_keeps_it) {
  struct Case {
    std::vector<std::string> args;
    int reg;
    int before;
    int sent;
    int code;
  };
  // Fan speed sits in the two low bits: 50 turns 0xF0 into 0xF1, and 100 turns 0x04 into 0x07,
  // keeping bit 2. For I/O, channels 1 to 5 map to bits 0 to 4, and the value counts by its lowest
  // bit: 3, -1 and -3 set, 2, -2 and -4 clear. Channels beyond that range are pinned too: 11 acts
  // on bit 4, 0, 6 and 7 on bit 0, and negative ones leave the byte as it was, though the command
  // is still sent.
  const Case cases[] = {
      {{"-fan_speed", "25"}, REG_FAN, 0xFF, 0xFC, CMD_SET_FAN},
      {{"-fan_speed", "0"}, REG_FAN, 0x03, 0x00, CMD_SET_FAN},
      {{"-fan_speed", "50"}, REG_FAN, 0xF0, 0xF1, CMD_SET_FAN},
      {{"-fan_speed", "75"}, REG_FAN, 0x01, 0x02, CMD_SET_FAN},
      {{"-fan_speed", "100"}, REG_FAN, 0x04, 0x07, CMD_SET_FAN},
      {{"-io_set_direction", "1", "1"}, REG_IO_DIRECTION, 0x00, 0x01, CMD_SET_IO_DIRECTION},
      {{"-io_set_direction", "6", "0"}, REG_IO_DIRECTION, 0x0F, 0x0E, CMD_SET_IO_DIRECTION},
      {{"-io_set_direction", "5", "1"}, REG_IO_DIRECTION, 0x00, 0x10, CMD_SET_IO_DIRECTION},
      {{"-io_set_direction", "-2", "1"}, REG_IO_DIRECTION, 0x05, 0x05, CMD_SET_IO_DIRECTION},
      {{"-io_set_direction", "2", "-1"}, REG_IO_DIRECTION, 0x00, 0x02, CMD_SET_IO_DIRECTION},
      {{"-io_set_direction", "3", "-2"}, REG_IO_DIRECTION, 0x07, 0x03, CMD_SET_IO_DIRECTION},
      {{"-io_out", "4", "3"}, REG_IO_OUTPUT, 0x00, 0x08, CMD_SET_IO_OUTPUT},
      {{"-io_out", "4", "2"}, REG_IO_OUTPUT, 0x0F, 0x07, CMD_SET_IO_OUTPUT},
      {{"-io_out", "7", "1"}, REG_IO_OUTPUT, 0x00, 0x01, CMD_SET_IO_OUTPUT},
      {{"-io_out", "11", "1"}, REG_IO_OUTPUT, 0x00, 0x10, CMD_SET_IO_OUTPUT},
      {{"-io_out", "0", "1"}, REG_IO_OUTPUT, 0x00, 0x01, CMD_SET_IO_OUTPUT},
      {{"-io_out", "6", "1"}, REG_IO_OUTPUT, 0x00, 0x01, CMD_SET_IO_OUTPUT},
      {{"-io_out", "5", "0"}, REG_IO_OUTPUT, 0xFF, 0xEF, CMD_SET_IO_OUTPUT},
      {{"-io_out", "1", "-3"}, REG_IO_OUTPUT, 0x00, 0x01, CMD_SET_IO_OUTPUT},
      {{"-io_out", "1", "-4"}, REG_IO_OUTPUT, 0x0F, 0x0E, CMD_SET_IO_OUTPUT},
      {{"-io_out", "-5", "0"}, REG_IO_OUTPUT, 0xFF, 0xFF, CMD_SET_IO_OUTPUT},
      {{"-io_set_direction", "-1", "0"}, REG_IO_DIRECTION, 0x0F, 0x0F, CMD_SET_IO_DIRECTION},
      {{"-charger_off"}, REG_CHARGER, 0xFF, 0xFE, CMD_SET_CHARGER},
  };
  for (const auto &c : cases) {
    std::string what = json(c.args).dump();
    SimRun run = run_sim(BoardWorld().u8(c.reg, c.before).world(), c.args);
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.exit_code, 0) << what;
    // The order matters: the current byte is read before the new one is sent, and the parameter
    // precedes the code and its guard bytes.
    EXPECT_EQ(writes_to(run, 0), then(then(then(SIGNATURE, pointer(c.reg)), param(c.sent)), command_writes(c.code)))
        << what;
    EXPECT_EQ(board_reads(run), (Reads{{REG_SIGNATURE, 2}, {c.reg, 1}})) << what;
    EXPECT_EQ(board_registers(run)[c.reg], c.sent) << what;
  }
}

// Without the current byte, the other bits of the register are unknown, so the command must give
// up rather than send a guess.
TEST(ReadModifyWrite, a_failed_read_prints_read_failed_and_writes_nothing) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"-fan_speed", "100"}, REG_FAN},
      {{"-io_set_direction", "1", "1"}, REG_IO_DIRECTION},
      {{"-io_out", "1", "1"}, REG_IO_OUTPUT},
      {{"-charger_off"}, REG_CHARGER},
  };
  for (const auto &[args, reg] : cases) {
    BoardWorld b;
    // The fault is tied to this register's pointer, so the signature read before it still
    // succeeds.
    b.u8(reg, 0x0C).fault({{"addr", 0}, {"dir", "read"}, {"prefix", {APP_READ_PREFIX, reg}}, {"effect", "nack"}});
    SimRun run = run_sim(b.world(), args);
    EXPECT_EQ(run.out, "Error: I2C read error\nError: Read Failed\n") << args[0];
    EXPECT_EQ(run.exit_code, 1) << args[0];
    EXPECT_EQ(writes_to(run, 0), then(SIGNATURE, pointer(reg))) << args[0];
    EXPECT_EQ(board_registers(run)[reg], 0x0C) << args[0];
  }
}

// A code sent after a lost parameter would have the board act on whatever register 67 held before.
TEST(ReadModifyWrite, a_failed_parameter_write_sends_no_command_code_and_fails) {
  BoardWorld b;
  b.u8(REG_FAN, 0x00).fault({{"addr", 0}, {"dir", "write"}, {"prefix", {REG_PARAM_LO}},
                             {"effect", "nack"}});
  SimRun run = run_sim(b.world(), {"-fan_speed", "50"});
  EXPECT_EQ(run.out, "Error: I2C write error 1\n");
  EXPECT_EQ(run.err, "tarnlet: board at 0x00: no answer: NACK (run tarnlet -i2c_find to look for the board)\n"
                     "tarnlet: board at 0x00: command 20 (fan) not sent: the write of its parameter to "
                     "register 67 failed (run the command again)\n");
  EXPECT_EQ(run.exit_code, 1);
  // The refused parameter write is listed as well, since it was attempted; nothing may follow it.
  EXPECT_EQ(writes_to(run, 0), then(then(SIGNATURE, pointer(REG_FAN)), param(FAN_50)));
  EXPECT_EQ(board_registers(run)[REG_FAN], 0x00);
}

TEST(ChargerOn, sends_voltage_current_and_the_charger_bit_then_prints_what_the_board_reads_back) {
  BoardWorld b;
  // Bit 0 is clear and bit 7 set, so the 0x81 expected below shows that enabling the charger keeps
  // the other bits.
  b.u8(REG_CHARGER, 0x80);
  SimRun run = run_sim(b.world(), {"-charger_on", "14.4", "2.5"});
  // 14.4 V typed becomes 892 counts, which read back as 14.39 V.
  EXPECT_EQ(run.out, "Charger enabled(14.39V,2.5A)\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(writes_to(run, 0), charger_on_14_4_2_5_writes(0x81));
  EXPECT_EQ(board_reads(run),
            (Reads{{REG_SIGNATURE, 2}, {REG_CHARGER, 1}, {REG_CHARGE_VOLTAGE, 2}, {REG_CHARGE_CURRENT, 2}}));
  EXPECT_EQ(board_u16(run, REG_CHARGE_VOLTAGE), 892u);
  EXPECT_EQ(board_u16(run, REG_CHARGE_CURRENT), 495u);
  EXPECT_EQ(board_registers(run)[REG_CHARGER], 0x81);
}

// Both limits are inclusive: the lowest and the highest pair are accepted and sent.
TEST(ChargerOn, the_bounds_themselves_pass_both_checks) {
  struct Case {
    const char *volts, *amps;
    Writes voltage, current;
    const char *out;
  };
  const Case cases[] = {
      {"6", "0.1", param16(0x74, 0x01), param16(19, 0x00), "Charger enabled(6.01V,0.1A)\n"},
      {"30", "3", param16(0x44, 0x07), param16(0x53, 0x02), "Charger enabled(30.00V,3.0A)\n"},
  };
  for (const auto &c : cases) {
    SimRun run = run_sim(BoardWorld().world(), {"-charger_on", c.volts, c.amps});
    EXPECT_EQ(run.out, c.out) << c.volts;
    EXPECT_EQ(run.exit_code, 0) << c.volts;
    Writes w = writes_to(run, 0);
    // Signature pointer (1), voltage parameter (2) and command (3), current parameter (2) and
    // command (3) make 11 writes. Stopping here on a shorter list keeps the iterator ranges below
    // inside the vector.
    ASSERT_GE(w.size(), 11u) << c.volts;
    // Index 0 is the signature pointer, so the voltage bytes are at 1 and 2.
    EXPECT_EQ(Writes(w.begin() + 1, w.begin() + 3), c.voltage) << c.volts;
    // The voltage command's code and two guard bytes take 3 to 5, which puts the current bytes at
    // 6 and 7.
    EXPECT_EQ(Writes(w.begin() + 6, w.begin() + 8), c.current) << c.volts;
  }
}

TEST(ChargerOn, the_success_line_shows_the_settings_read_back_not_the_values_typed) {
  // 0.25 A typed would print 0.2; the 49 counts the board keeps read 0.25198.
  SimRun run = run_sim(BoardWorld().world(), {"-charger_on", "12", "0.25"});
  EXPECT_EQ(run.out, "Charger enabled(12.01V,0.3A)\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(board_u16(run, REG_CHARGE_VOLTAGE), 744u);
  EXPECT_EQ(board_u16(run, REG_CHARGE_CURRENT), 49u);
  EXPECT_EQ(board_registers(run)[REG_CHARGER], CHARGER_ON);
}

// A command of several exchanges stops at the first that failed: nothing
// goes out after a failed write but the read-backs of the settings taken,
// and the success line (or the power-down listing) is not printed.
TEST(MultiStep, a_failed_write_stops_the_command_and_prints_no_success_line) {
  // `nth` picks which write to the register is refused. REG_GUARD_2 with 2, for example, lets the
  // voltage command finish and hits the second guard byte of the current command.
  auto write_nack = [](int reg, int nth) {
    return json{{"addr", 0}, {"dir", "write"}, {"prefix", {reg}}, {"nth", nth}, {"effect", "nack"}};
  };
  auto read_back_nack = [](int reg) {
    return json{{"addr", 0}, {"dir", "read"}, {"prefix", {APP_READ_PREFIX, reg}}, {"effect", "nack"}};
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    json fault;
    std::string out;
    // Everything attempted, with the refused write as the last entry when a write is what fails.
    Writes writes;
    std::string err;  // after the board's no-answer line
  };
  const std::string FAILED = "Error: I2C write error 1\nFailed to enable battery charger\n";
  const Writes voltage = then(param16(0x7C, 0x03), command_writes(CMD_SET_CHARGE_VOLTAGE));
  // The wording of the error depends on how far the command got: a lost parameter, code or first
  // guard byte means it did not run, while a lost second guard byte leaves that open. In the
  // read-back row every write went through, so the charger is on although the command reports
  // failure. The sleep rows open with pointer(0) because -sleep reads the register image from 0
  // instead of the signature.
  const Case cases[] = {
      {"charger voltage high byte", {"-charger_on", "14.4", "2.5"}, write_nack(REG_PARAM_HI, 1), FAILED,
       then(SIGNATURE, param16(0x7C, 0x03)),
       "command 17 (charge voltage) not sent: the write of its parameter to register 68 failed (run the "
       "command again)"},
      {"charger current guard", {"-charger_on", "14.4", "2.5"}, write_nack(REG_GUARD_2, 2), FAILED,
       then(then(SIGNATURE, voltage), then(param16(0xEF, 0x01), command_writes(CMD_SET_CHARGE_CURRENT))),
       "command 18 (charge current) may not have run: the write of its second guard byte to register 66 "
       "failed (check the board, then run the command again)"},
      {"charger voltage read-back", {"-charger_on", "14.4", "2.5"},
       read_back_nack(REG_CHARGE_VOLTAGE),
       "Error: I2C read error\nFailed to enable battery charger\n",
       charger_on_14_4_2_5_writes(CHARGER_ON), ""},
      {"sleep delay", {"-sleep", "5"}, write_nack(REG_PARAM_LO, 1), "Error: I2C write error 1\n",
       then(pointer(0), param(5)),
       "command 24 (delay) not sent: the write of its parameter to register 67 failed (run the command "
       "again)"},
      {"sleep command", {"-sleep", "5"}, write_nack(REG_COMMAND, 2), "Error: I2C write error 1\n",
       then(then(pointer(0), then(param(5), command_writes(CMD_SET_DELAY))), {{REG_COMMAND, CMD_SLEEP}}),
       "command 1 (sleep) not run: the write of its code to register 71 failed, no guard byte sent (run "
       "the command again)"},
      {"power cycle guard", {"-power_cycle", "9"}, write_nack(REG_GUARD_1, 2), "Error: I2C write error 1\n",
       then(then(SIGNATURE, then(param(9), command_writes(CMD_SET_DELAY))),
            {{REG_COMMAND, CMD_POWER_CYCLE}, {REG_GUARD_1, BOARD_GUARD_1}}),
       "command 2 (power cycle) not run: the write of its first guard byte to register 65 failed (run the "
       "command again)"},
  };
  for (const auto &c : cases) {
    SimRun run = run_sim(BoardWorld().fault(c.fault).world(), c.args);
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.exit_code, 1) << c.what;
    EXPECT_EQ(writes_to(run, 0), c.writes) << c.what;
    EXPECT_EQ(run.err, "tarnlet: board at 0x00: no answer: NACK (run tarnlet -i2c_find to look for the board)\n" +
                           (c.err.empty() ? "" : "tarnlet: board at 0x00: " + c.err + "\n"))
        << c.what;
    // Holds for the sleep and power cycle rows too, where the delay was already set: a delay
    // alone, or a code without its guard bytes, starts no countdown.
    EXPECT_TRUE(pending(run).is_null()) << c.what;
  }
}

TEST(ChargerOn, out_of_range_values_print_their_message_and_touch_nothing) {
  struct Case {
    const char *volts, *amps, *out;
  };
  // In the last row both values are out of range and just the voltage message appears, so voltage
  // is checked first.
  const Case cases[] = {
      {"5.99", "1", "ERROR: Battery voltage is out of range(5.99), must be 6.00 -> 30.00\n"},
      {"30.01", "1", "ERROR: Battery voltage is out of range(30.01), must be 6.00 -> 30.00\n"},
      {"12", "3.01",
       "ERROR: Battery charger current(3.01) is out of range, must be 0.10 -> 3.00\n"},
      {"12", "0.09",
       "ERROR: Battery charger current(0.09) is out of range, must be 0.10 -> 3.00\n"},
      {"40", "9", "ERROR: Battery voltage is out of range(40.00), must be 6.00 -> 30.00\n"},
  };
  for (const auto &c : cases) {
    SimRun run = run_sim(BoardWorld().world(), {"-charger_on", c.volts, c.amps});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exit_code, 1) << c.volts << " " << c.amps;
    // The range checks come before any bus traffic, even the signature read.
    EXPECT_TRUE(transfers(run).empty()) << c.volts << " " << c.amps;
  }
}

TEST(ChargerOn, a_failed_charger_read_sends_no_charger_command_and_reports_failure) {
  BoardWorld b;
  // Read 1 is the signature and read 2 the charger register, so the voltage and current have
  // already been sent when the fault strikes.
  b.u8(REG_CHARGER, 0x00).fault({{"addr", 0}, {"dir", "read"}, {"nth", 2}, {"effect", "nack"}});
  SimRun run = run_sim(b.world(), {"-charger_on", "14.4", "2.5"});
  EXPECT_EQ(run.out, "Error: I2C read error\nFailed to enable battery charger\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(writes_to(run, 0), charger_on_14_4_2_5_writes(-1));
  EXPECT_EQ(board_registers(run)[REG_CHARGER], 0x00);
}

TEST(Sleep, lists_the_wake_up_sources_and_the_charger_then_sets_the_delay_and_sleeps) {
  struct Case {
    const char *seconds;
    int sources;
    int delay;
    const char *first, *rest;  // the lines before and after the advice
  };
  // 300 is cut to 255, the most a one-byte parameter can carry. The push button is listed even
  // with no source bit set, and 0xFF adds no names beyond the three known sources.
  const Case cases[] = {
      {"300", WAKE_RTC | WAKE_BATTERY, 255,
       "Powering down in 255 seconds\n",
       "Wake up sources are Push Button ,RTC,Battery Voltage\n"
       "Battery Charger \tOn(12.01V,1.0A)\n"},
      {"0", 0x00, 0,
       "Powering down in 0 seconds\n",
       "Wake up sources are Push Button \n"
       "Battery Charger \tOn(12.01V,1.0A)\n"},
      {"10", 0xFF, 10,
       "Powering down in 10 seconds\n",
       "Wake up sources are Push Button ,RTC,Solar Panel Voltage,Battery Voltage\n"
       "Battery Charger \tOn(12.01V,1.0A)\n"},
  };
  for (const auto &c : cases) {
    BoardWorld b;
    b.u8(REG_WAKE_SOURCES, c.sources).u8(REG_CHARGER, CHARGER_ON);
    b.u16(REG_CHARGE_VOLTAGE, 744).u16(REG_CHARGE_CURRENT, 198);
    // The RTC holds an alarm still to come: the RTC source wakes the Pi.
    json world = b.world();
    world["rtc"] = {{"registers", with_alarm(rtc_registers({2026, 1, 1, 0, 0, 0, 5}), 0x10,
                                             {2026, 6, 1, 12, 0, 0, 2})}};
    SimRun run = run_sim(world, {"-sleep", c.seconds});
    EXPECT_EQ(run.out, std::string(c.first) + ADVICE + c.rest) << c.seconds;
    EXPECT_EQ(run.exit_code, 0) << c.seconds;
    // A single read of 72 registers supplies the sources, the charger bit and both charge
    // settings.
    EXPECT_EQ(board_reads(run), (Reads{{0, 72}})) << c.seconds;
    EXPECT_EQ(writes_to(run, 0), then(then(then(pointer(0), param(c.delay)),
                                           command_writes(CMD_SET_DELAY)),
                                      command_writes(CMD_SLEEP)))
        << c.seconds;
    // The board keeps the clamped delay, the same figure that was printed.
    EXPECT_EQ(pending(run), (json{{"action", "sleep"}, {"delay_s", c.delay}})) << c.seconds;
  }
}

TEST(Sleep, shows_the_charger_off_line_when_the_charger_bit_is_clear) {
  // 0xFE sets every bit except bit 0, so the Off line shows that bit 0 alone decides.
  SimRun run = run_sim(BoardWorld().u8(REG_CHARGER, 0xFE).world(), {"-sleep", "5"});
  EXPECT_EQ(run.out, std::string("Powering down in 5 seconds\n") + ADVICE +
                         "Wake up sources are Push Button \nBattery Charger \tOff\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(Sleep, a_failed_image_read_prints_read_failed_and_sends_nothing) {
  SimRun run = run_sim(BoardWorld().fault(read_nack()).world(), {"-sleep", "30"});
  // No "Powering down" line comes out, because the image is read before anything is announced.
  EXPECT_EQ(run.out, "Error: I2C read error\nError: Read Failed\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(writes_to(run, 0), pointer(0));
  EXPECT_TRUE(pending(run).is_null());
}

TEST(PowerCycle, reads_the_signature_then_sets_the_clamped_delay_and_cycles) {
  // 1000 is clamped to 255 as for -sleep, and 0 is passed on as a valid delay.
  const std::pair<const char *, int> cases[] = {{"0", 0}, {"1000", 255}, {"42", 42}};
  for (const auto &[seconds, delay] : cases) {
    SimRun run = run_sim(BoardWorld().world(), {"-power_cycle", seconds});
    EXPECT_EQ(run.out, "Power Cycle in " + std::to_string(delay) + " seconds\n" + ADVICE)
        << seconds;
    EXPECT_EQ(run.exit_code, 0) << seconds;
    EXPECT_EQ(board_reads(run), (Reads{{REG_SIGNATURE, 2}})) << seconds;
    // Unlike -sleep, this reads the signature alone, which is why the output has no wake-up or
    // charger lines.
    EXPECT_EQ(writes_to(run, 0), then(SIGNATURE, delay_then(delay, CMD_POWER_CYCLE))) << seconds;
    EXPECT_EQ(pending(run), (json{{"action", "power_cycle"}, {"delay_s", delay}})) << seconds;
  }
}
