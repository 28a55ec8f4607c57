// Finding the board on the bus (-i2c_find) and moving it (-i2c_change_addr).
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Writes = std::vector<std::vector<int>>;

// An address where nothing answers is tried in application mode (0x40) and then in bootloader mode
// (0x05). Both writes fail, so no read follows either.
const Writes EMPTY_ADDRESS_PROBES = {{0x40, 0x00}, {0x05, 0x00}};
const Writes APP_PROBE = {{0x40, 0x00}};

// A board whose identity bytes are all different: bootloader 1.2, PCB 2.1,
// PCBA 7, firmware 3.4.
json identified_board(int address, const std::string &mode) {
  json board = board_at(address, mode);
  // The identity is read as one block of 72 bytes from register 0, so the image has to cover all
  // of them.
  std::vector<int> regs(72, 0);
  regs[0] = 0x3D;
  regs[1] = 0xC2;
  // Revisions are packed as two nibbles: 0x12 is shown as 1.2, 0x21 as 2.1 and 0x34 as 3.4. The
  // PCBA number is a plain integer.
  regs[2] = 0x12;
  regs[3] = 0x21;
  regs[4] = 7;
  regs[7] = 0x34;
  // The board also reports its own address in a register, so this has to agree with where the
  // simulator places it.
  regs[8] = address;
  board["registers"] = regs;
  return board;
}

// Replaces the default boards. An empty vector still becomes a JSON array, which stands for a bus
// without a board.
json world_with_boards(const std::vector<json> &boards) {
  json world = traced_world();
  world["boards"] = boards;
  return world;
}

// Every address the scan passes before `found` got exactly the two probes.
void expect_silent_probes_below(const SimRun &r, int found) {
  size_t probes = 0;
  // Holds only for a board below 0x6F, since the scan skips that address and it would show no
  // probes. With 0 the loop checks nothing.
  for (int a = 0; a < found; a++) {
    EXPECT_EQ(writes_to(r, a), EMPTY_ADDRESS_PROBES) << a;
    probes += writes_to(r, a).size();
  }
  EXPECT_EQ(probes, size_t(2 * found));
}

// Lengths are in the order of the reads, which tells a 2-byte signature probe from the longer
// identity read.
std::vector<size_t> read_lengths(const SimRun &r, int addr) {
  std::vector<size_t> lengths;
  for (const auto &e : trace_entries(r, "read"))
    if (e["addr"] == addr) lengths.push_back(e["bytes"].size());
  return lengths;
}

TEST(Discovery, a_board_in_its_application_at_0x20_is_found_after_64_silent_probes) {
  SimRun r = run_sim(world_with_boards({identified_board(0x20, "application")}), {"-i2c_find"});
  EXPECT_EQ(r.out, "Found device at i2c address 20, fw:3.4, btldr:1.2, pcb:2.1, pcba:7\n");
  // The exit status is the address itself, printed in hex but returned as a number: 0x20 is 32.
  // Addresses end at 0x7F, so 255 stays free to mean failure.
  EXPECT_EQ(r.exit_code, 32);
  expect_silent_probes_below(r, 0x20);
  // One write starts the probe that succeeds, the other the identity read. No bootloader probe is
  // made once the application has answered.
  EXPECT_EQ(writes_to(r, 0x20), (Writes{{0x40, 0x00}, {0x40, 0x00}}));
  EXPECT_EQ(read_lengths(r, 0x20), (std::vector<size_t>{2, 72}));
  EXPECT_EQ(transfers(r).back()["addr"], 0x20);
}

TEST(Discovery, a_board_in_its_bootloader_at_0x20_is_reported_as_the_bootloader) {
  SimRun r = run_sim(world_with_boards({identified_board(0x20, "bootloader")}), {"-i2c_find"});
  EXPECT_EQ(r.out, "Found bootloader(not device) at i2c address 20, btldr:1.2, pcb:2.1, pcba:7\n");
  EXPECT_EQ(r.exit_code, 32);
  expect_silent_probes_below(r, 0x20);
  // The board answers the application probe with two bytes that do not pass, so the bootloader
  // probe follows, and the identity is then read in bootloader mode too.
  EXPECT_EQ(writes_to(r, 0x20), (Writes{{0x40, 0x00}, {0x05, 0x00}, {0x05, 0x00}}));
  EXPECT_EQ(read_lengths(r, 0x20), (std::vector<size_t>{2, 2, 11}));
}

TEST(Discovery, of_two_boards_only_the_lower_address_is_reported_and_the_other_is_never_probed) {
  // The higher address is listed first, so the result shows that the bus address decides and not
  // the order in the world.
  SimRun r = run_sim(world_with_boards({identified_board(0x20, "application"),
                                        identified_board(0x18, "application")}),
                     {"-i2c_find"});
  EXPECT_EQ(r.out, "Found device at i2c address 18, fw:3.4, btldr:1.2, pcb:2.1, pcba:7\n");
  EXPECT_EQ(r.exit_code, 0x18);
  expect_silent_probes_below(r, 0x18);
  EXPECT_TRUE(writes_to(r, 0x20).empty());
}

TEST(Discovery, a_board_at_address_0_exits_with_status_0) {
  SimRun r = run_sim(world_with_boards({identified_board(0, "application")}), {"-i2c_find"});
  EXPECT_EQ(r.out, "Found device at i2c address 0, fw:3.4, btldr:1.2, pcb:2.1, pcba:7\n");
  // Status 0 here is the address found, so the status alone does not tell this from an ordinary
  // success.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(writes_to(r, 0), (Writes{{0x40, 0x00}, {0x40, 0x00}}));
}

TEST(Discovery, the_scan_starts_at_0_whatever_address_was_given) {
  SimRun r = run_sim(world_with_boards({identified_board(0x03, "application")}),
                     {"-i2c_addr", "50", "-i2c_find"});
  EXPECT_EQ(r.exit_code, 3);
  expect_silent_probes_below(r, 3);
  // The argument is read as hex, so 50 means 0x50; the scan neither starts there nor tries it.
  EXPECT_TRUE(writes_to(r, 0x50).empty());
}

TEST(Discovery, a_full_scan_without_a_board_probes_every_address_but_the_rtcs) {
  SimRun r = run_sim(world_with_boards({}), {"-i2c_find"});
  EXPECT_EQ(r.out, "ERROR: Device not found.\n");
  EXPECT_EQ(r.exit_code, 255);
  // 128 addresses less the RTC's leave 127, with two probes each. The total also rules out any
  // reads.
  EXPECT_EQ(transfers(r).size(), 254u);
  for (int a = 0; a <= 0x7F; a++) {
    if (a == 0x6F) continue;
    EXPECT_EQ(writes_to(r, a), EMPTY_ADDRESS_PROBES) << a;
  }
  for (const auto &t : transfers(r)) EXPECT_NE(t["addr"], 0x6F);
}

TEST(Discovery, without_the_bus_each_of_the_254_probes_prints_the_init_error) {
  json world = world_with_boards({identified_board(0x20, "application")});
  // Without root the bus cannot be opened, so the board at 0x20 goes unseen although it is there.
  world["root"] = false;
  SimRun r = run_sim(world, {"-i2c_find"});
  std::string expected;
  for (int probe = 0; probe < 254; probe++) expected += "Error: I2C init error\n";
  EXPECT_EQ(r.out, expected + "ERROR: Device not found.\n");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_TRUE(transfers(r).empty());
}

TEST(Discovery, a_failed_identity_read_exits_with_255) {
  json world = world_with_boards({identified_board(0x20, "application")});
  // The second read at 0x20 is the identity read; the probe before it passes.
  world["faults"] = json::array(
      {{{"addr", 0x20}, {"dir", "read"}, {"prefix", {0x40}}, {"nth", 2}, {"effect", "nack"}}});
  SimRun r = run_sim(world, {"-i2c_find"});
  // The scan had already succeeded, so neither a "Found" line nor "Device not found" is printed;
  // the read error stands alone.
  EXPECT_EQ(r.out, "Error: I2C read error\n");
  EXPECT_EQ(r.exit_code, 255);
}

// ---- -i2c_change_addr -------------------------------------------------------

TEST(AddressChange, out_of_range_and_rtc_addresses_are_refused_before_anything_is_sent) {
  struct Case {
    std::string arg, out;
  };
  // Arguments are parsed as hex: 80 is the first value past the range, and -1 is shown as the
  // unsigned ffffffff.
  std::vector<Case> cases = {
      {"80", "ERROR: I2C address(80) is out of range, needs to be between 00 and 7F\n"},
      {"-1", "ERROR: I2C address(ffffffff) is out of range, needs to be between 00 and 7F\n"},
      {"6f",
       "ERROR: I2C address(6f) is already used by the Real Time Clock, please choose a different "
       "address\n"},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(traced_world(), {"-i2c_change_addr", c.arg});
    EXPECT_EQ(r.out, c.out) << c.arg;
    EXPECT_EQ(r.exit_code, 1) << c.arg;
    // The whole trace is empty, so the refusal also comes before the delays of the saving display.
    EXPECT_TRUE(trace_entries(r).empty()) << c.arg;
  }
}

const std::string SAVING = "Saving settings .....\n";

Writes set_address_writes(int new_address) {
  // The order matters: signature check, new address as parameter, command code 8, then the two
  // guard bytes. The guards come last because they make the board run whatever code and parameter
  // its registers hold.
  return {{0x40, 0x00}, {67, new_address}, {71, 8}, {65, 0xA5}, {66, 0x5A}};
}

TEST(AddressChange, the_board_is_moved_after_the_saving_display_and_tested_at_its_new_address) {
  SimRun r = run_sim(traced_world(), {"-i2c_change_addr", "7f"});
  EXPECT_EQ(r.out, "Changing I2C address from 0 to 7f\n" + SAVING);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(writes_to(r, 0), set_address_writes(0x7F));
  EXPECT_EQ(writes_to(r, 0x7F), APP_PROBE);
  EXPECT_EQ(r.world["boards"][0]["address"], 0x7F);
  EXPECT_EQ(r.world["boards"][0]["registers"][8], 0x7F);

  // The five dots come before any bus access; the board gets 1.1 s after
  // the command before it is tested at the new address.
  auto lines = trace_lines_without_polls(r);
  // Guards the iterator range below, which needs at least five lines.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            std::vector<std::string>(5, "sleep 500000"));
  auto moved = std::find(lines.begin(), lines.end(), "sleep 1100000");
  ASSERT_NE(moved, lines.end());
  // The bus lock is released before the long wait, so it is not held while the board restarts at
  // its new address. Stepping back two lines stays in range, as the five display sleeps come
  // first.
  EXPECT_EQ(*(moved - 2), "unlock posted");
  EXPECT_EQ(*(moved + 2), "write 0x7f 40 00 ok");
}

TEST(AddressChange, a_change_to_the_same_address_runs_the_whole_sequence) {
  SimRun r = run_sim(world_with_boards({board_at(0x20)}), {"-i2c_addr", "20", "-i2c_change_addr", "20"});
  EXPECT_EQ(r.out, "Changing I2C address from 20 to 20\n" + SAVING);
  EXPECT_EQ(r.exit_code, 0);
  // Old and new address are the same here, so the command's writes and the final test probe land
  // in one list.
  Writes expected = set_address_writes(0x20);
  expected.push_back({0x40, 0x00});
  EXPECT_EQ(writes_to(r, 0x20), expected);
  EXPECT_EQ(r.world["boards"][0]["address"], 0x20);
}

TEST(AddressChange, a_board_that_answers_only_in_its_bootloader_is_sent_nothing) {
  SimRun r = run_sim(world_with_boards({board_at(0, "bootloader")}), {"-i2c_change_addr", "30"});
  EXPECT_EQ(r.out,
            "Changing I2C address from 0 to 30\n" + SAVING + "ERROR: Failed to change i2c address to 30\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(writes_to(r, 0), APP_PROBE);
  // When the signature check fails the run stops there: the new address is not tested, unlike
  // after a command that fails midway.
  EXPECT_TRUE(writes_to(r, 0x30).empty());
  EXPECT_EQ(r.world["boards"][0]["address"], 0);
}

TEST(AddressChange, a_failed_command_still_waits_and_is_reported_by_the_test_at_the_new_address) {
  json world = traced_world();
  world["faults"] =
      json::array({nack(0, "write", {71})});
  SimRun r = run_sim(world, {"-i2c_change_addr", "30"});
  EXPECT_EQ(r.out, "Changing I2C address from 0 to 30\n" + SAVING +
                       "Error: I2C write error 1\nERROR: Failed to change i2c address to 30\n");
  EXPECT_EQ(r.exit_code, 1);
  // No guard byte after the failed code write.
  EXPECT_EQ(writes_to(r, 0), (Writes{{0x40, 0x00}, {67, 0x30}, {71, 8}}));
  // The test at the new address still runs after the failed write. Nothing answers at 0x30,
  // because the board never moved, and that missing answer produces the final error line.
  EXPECT_EQ(writes_to(r, 0x30), APP_PROBE);
  EXPECT_EQ(transfers(r).back()["result"], "nack");
  auto s = sleeps(r);
  EXPECT_NE(std::find(s.begin(), s.end(), 1100000), s.end());
  EXPECT_EQ(r.world["boards"][0]["address"], 0);
}

}  // namespace
