/*
 * Runs the tool's report options against simulated boards with chosen register values and compares
 * the printed text, the exit status and the bus traffic. A test builds a world, hands it to the
 * simulator with one option, then takes output and recorded transfers from the finished run. The
 * full status report fetches all 72 registers in one read and finds the signature in that image,
 * while the smaller reports read the two signature bytes first and then their own registers. The
 * last test makes each report's own read fail and checks that all of them end in the same way.
 */
#include "tests/board_world.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Reads = std::vector<std::pair<int, int>>;

// The newline that ends the text adds no empty entry, so a report of seven lines gives seven
// strings.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reports only read: every write to the board is a read pointer.
void expect_only_pointer_writes(const SimRun &run) {
  // The first byte of a write tells a pointer from a register write; on failure the whole write is
  // printed.
  for (const auto &w : writes_to(run, 0)) EXPECT_EQ(w[0], APP_READ_PREFIX) << json(w);
}

}  // namespace

TEST(StatusReport, prints_seven_lines_and_the_charger_and_error_lines_the_board_calls_for) {
  BoardWorld off;
  off.u16(REG_BATTERY_V, 744).u16(REG_SOLAR_V, 372).u16(REG_SOLAR_CURRENT, 198);
  // 0xFE leaves bit 0 clear and sets the rest, so "Off" must come from that bit alone. Likewise
  // 0xFC in the error flags leaves bits 0 and 1 clear, and no error line may appear.
  off.u16(REG_CURRENT_5V, 1023).u16(REG_TEMPERATURE, 300).u8(REG_CHARGER, 0xFE);
  // Charge voltage and current hold real values here, yet with the charger off they must not be
  // printed.
  off.u16(REG_CHARGE_VOLTAGE, 744).u16(REG_CHARGE_CURRENT, 198).u8(REG_ERROR_FLAGS, 0xFC);
  BoardWorld on;
  // The same counts as above now show up in the charger line as 12.01V and 1.0A, the current with
  // one decimal where the solar line has two.
  on.u8(REG_CHARGER, CHARGER_ON).u16(REG_CHARGE_VOLTAGE, 744).u16(REG_CHARGE_CURRENT, 198);
  on.u8(REG_FAN, FAN_75).u8(REG_ERROR_FLAGS, ERROR_FLASH | ERROR_ADC);
  struct Case {
    const char *what;
    json world;
    std::string out;
  };
  // Battery count 744 and solar count 372 both print 12.01, so a solar count weighs twice as much.
  // 18 C is 64.4 F, printed as 64; -166 C is -266.8 F, printed as -266. That -166 is what a raw
  // temperature of 0 gives.
  const std::vector<Case> cases = {
      {"charger off, no error bits", off.world(),
       "Battery Voltage\t\t12.01\n"
       "Battery Charger \tOff\n"
       "Solar Panel Voltage \t12.01\n"
       "Solar Panel Current \t1.00\n"
       "5V Current \t\t5.16\n"
       "Fan Speed\t\tOff\t\t\n"
       "Board Temp(C/F) \t18/64\n"},
      {"charger on, both error bits: nine lines", on.world(),
       "Battery Voltage\t\t0.00\n"
       "Battery Charger \tOn(12.01V,1.0A)\n"
       "Solar Panel Voltage \t0.00\n"
       "Solar Panel Current \t0.00\n"
       "5V Current \t\t0.00\n"
       "Fan Speed\t\t75\t\t\n"
       "Board Temp(C/F) \t-166/-266\n"
       "!!! Flash Error Bit Set !!!\n"
       "!!! ADC Error Bit Set !!!\n"},
      {"the default simulated board, healthy and charging", traced_world(),
       "Battery Voltage\t\t12.91\n"
       "Battery Charger \tOn(13.81V,2.0A)\n"
       "Solar Panel Voltage \t18.07\n"
       "Solar Panel Current \t0.61\n"
       "5V Current \t\t0.50\n"
       "Fan Speed\t\t50\t\t\n"
       "Board Temp(C/F) \t30/86\n"},
  };
  for (const Case &c : cases) {
    SimRun run = run_sim(c.world, {"-status"});
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.exit_code, 0) << c.what;
    // One read of the whole image, with no separate signature read before it.
    EXPECT_EQ(board_reads(run), (Reads{{0, 72}})) << c.what;
    expect_only_pointer_writes(run);
  }
}

TEST(StatusReport, fan_label_comes_from_bits_0_and_1_whatever_bits_2_to_7_hold) {
  const std::pair<int, const char *> labels[] = {
      {FAN_OFF, "Off"}, {FAN_50, "50"}, {FAN_75, "75"}, {FAN_100, "100"}};
  for (const auto &[code, label] : labels) {
    // The mask 0xFC sets bits 2 to 7 and leaves the code in bits 0 and 1.
    SimRun run = run_sim(BoardWorld().u8(REG_FAN, 0xFC | code).world(), {"-status"});
    std::vector<std::string> lines = lines_of(run.out);
    // Checked before the sixth line is indexed; a missing line would otherwise read past the end.
    ASSERT_EQ(lines.size(), 7u) << run.out;
    EXPECT_EQ(lines[5], std::string("Fan Speed\t\t") + label + "\t\t") << code;
  }
}

TEST(StatusReport, a_board_in_its_bootloader_fails_the_signature_test) {
  SimRun run = run_sim(BoardWorld().in_bootloader().world(), {"-status"});
  EXPECT_EQ(run.out, "Error: Read Failed\n");
  EXPECT_EQ(run.exit_code, 1);
  // The read itself went through, which is why the output has no I2C error line: the signature in
  // the image is what fails.
  EXPECT_EQ(board_reads(run), (Reads{{0, 72}}));
}

TEST(SingleReadings, each_prints_one_converted_register_pair) {
  struct Case {
    const char *option;
    int reg;
    unsigned raw;
    const char *out;
  };
  // Zero and a high count for each quantity show both ends of the conversion, including the two
  // decimals kept at 0.00. Temperature is the exception, printed as a whole number and negative at
  // 0.
  const Case cases[] = {
      {"-temp", REG_TEMPERATURE, 300, "18\n"},
      {"-temp", REG_TEMPERATURE, 0, "-166\n"},
      {"-battery_v", REG_BATTERY_V, 1860, "30.00\n"},
      {"-battery_v", REG_BATTERY_V, 0, "0.00\n"},
      {"-solar_v", REG_SOLAR_V, 1023, "33.01\n"},
      {"-solar_v", REG_SOLAR_V, 0, "0.00\n"},
      {"-current_5v", REG_CURRENT_5V, 1023, "5.16\n"},
      {"-current_5v", REG_CURRENT_5V, 0, "0.00\n"},
      {"-current_solar", REG_SOLAR_CURRENT, 198, "1.00\n"},
      {"-current_solar", REG_SOLAR_CURRENT, 0, "0.00\n"},
  };
  for (const auto &c : cases) {
    // The signature, then the reading.
    BoardWorld b;
    b.u16(c.reg, c.raw);
    SimRun run = run_sim(b.world(), {c.option});
    EXPECT_EQ(run.out, c.out) << c.option << " " << c.raw;
    EXPECT_EQ(run.exit_code, 0) << c.option;
    EXPECT_EQ(board_reads(run), (Reads{{REG_SIGNATURE, 2}, {c.reg, 2}})) << c.option;
    expect_only_pointer_writes(run);
  }
}

TEST(IoReports, direction_shows_in_for_set_bits_of_io_1_to_4) {
  // 0x05 has bits 0 and 2 set, so IO_1 and IO_3 are inputs. 0xF0 sets just the upper four bits,
  // which must not affect any line.
  const std::pair<int, const char *> cases[] = {
      {0x05, "IO_1\tIN\nIO_2\tOUT\nIO_3\tIN\nIO_4\tOUT\n"},
      {0xF0, "IO_1\tOUT\nIO_2\tOUT\nIO_3\tOUT\nIO_4\tOUT\n"},
  };
  for (const auto &[byte, out] : cases) {
    SimRun run = run_sim(BoardWorld().u8(REG_IO_DIRECTION, byte).world(), {"-io_read_direction"});
    EXPECT_EQ(run.out, out) << byte;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(board_reads(run), (Reads{{REG_SIGNATURE, 2}, {REG_IO_DIRECTION, 1}}));
  }
}

TEST(IoReports, inputs_show_four_raw_counts_unconverted) {
  BoardWorld b;
  b.u16(REG_IO_INPUTS, 65535).u16(REG_IO_INPUTS + 2, 0).u16(REG_IO_INPUTS + 4, 1);
  // 513 is 0x0201, so swapped bytes would print 258 instead. The fifth pair, at offset 8, is part
  // of the 10-byte read but must not be printed, hence its conspicuous 0xFFFF.
  b.u16(REG_IO_INPUTS + 6, 513).u16(REG_IO_INPUTS + 8, 0xFFFF);
  SimRun run = run_sim(b.world(), {"-io_read_inputs"});
  EXPECT_EQ(run.out, "IO_1\t65535\nIO_2\t0\nIO_3\t1\nIO_4\t513\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(board_reads(run), (Reads{{REG_SIGNATURE, 2}, {REG_IO_INPUTS, 10}}));
}

TEST(Reports, a_failed_read_prints_its_error_then_read_failed_and_returns_its_status) {
  const std::pair<const char *, int> reports[] = {
      {"-temp", REG_TEMPERATURE},     {"-current_5v", REG_CURRENT_5V},
      {"-current_solar", REG_SOLAR_CURRENT}, {"-solar_v", REG_SOLAR_V},
      {"-battery_v", REG_BATTERY_V},  {"-status", 0},
      {"-io_read_inputs", REG_IO_INPUTS}, {"-io_read_direction", REG_IO_DIRECTION},
  };
  for (const auto &[option, reg] : reports) {
    // The report's own read fails; the signature read before it (for all
    // but -status, whose image carries the signature) went through.
    json fault = {{"addr", 0}, {"dir", "read"}, {"prefix", {APP_READ_PREFIX, reg}}, {"effect", "nack"}};
    SimRun run = run_sim(BoardWorld().fault(fault).world(), {option});
    EXPECT_EQ(run.out, "Error: I2C read error\nError: Read Failed\n") << option;
    EXPECT_EQ(run.exit_code, 1) << option;
    // The pointer write still succeeds, as the fault hits the read that follows. For -temp the
    // expected pointers are the signature's and then the temperature's; for -status, register 0 is
    // the only one.
    std::vector<std::vector<int>> pointers = {{APP_READ_PREFIX, reg}};
    if (reg != 0) pointers.insert(pointers.begin(), {APP_READ_PREFIX, REG_SIGNATURE});
    EXPECT_EQ(writes_to(run, 0), pointers) << option;
    std::vector<json> reads = trace_entries(run, "read");
    // Each pointer is followed by one read, so the counts match, and the last read is the one
    // refused. A report that retried or went on after the failure would show more.
    ASSERT_EQ(reads.size(), pointers.size()) << option;
    EXPECT_EQ(reads.back()["result"], "nack") << option;
  }
}
