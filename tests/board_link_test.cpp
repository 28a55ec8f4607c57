// The board link: the framing of reads, writes and commands.
#include "board/link.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

namespace {

TEST(BoardLink, signatures_match_only_their_own_mode) {
  // The second byte of a valid pair is the first with every bit inverted: 0x3D ^ 0xFF = 0xC2 and
  // 0x11 ^ 0xFF = 0xEE. The last pair is one bit off.
  const uint8_t app[2] = {0x3D, 0xC2}, boot[2] = {0x11, 0xEE}, off[2] = {0x3D, 0xC3};
  EXPECT_TRUE(board_signature_ok(app, BoardMode::Application));
  EXPECT_FALSE(board_signature_ok(app, BoardMode::Bootloader));
  EXPECT_TRUE(board_signature_ok(boot, BoardMode::Bootloader));
  EXPECT_FALSE(board_signature_ok(boot, BoardMode::Application));
  EXPECT_FALSE(board_signature_ok(off, BoardMode::Application));
}

TEST(BoardLink, le16_takes_the_low_byte_first) {
  const uint8_t b[2] = {0x78, 0x56};
  EXPECT_EQ(get_le16(b), 0x5678u);
  // Both top bits are set, so a byte widened with its sign would spoil the sum 0xFF + 0xFF00.
  const uint8_t top[2] = {0xFF, 0xFF};
  EXPECT_EQ(get_le16(top), 65535u);
}

TEST(BoardLink, a_failed_pointer_write_skips_the_read_and_its_pause) {
  json world = traced_world();
  world["faults"] = json::array({nack(0, "write", {0x40})});
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out, "Error: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  // After a pointer write that succeeds, a 1000 us pause and the 72-byte read come before the
  // unlock. Here the 200 us sleep is the write's poll, and the last sleep follows the release.
  EXPECT_EQ(trace_lines(r), (std::vector<std::string>{"lock tries=1 taken", "write 0x00 40 00 nack",
                                                      "sleep 200", "unlock posted", "sleep 1000"}));
}

// A guard byte after a failed code write would run whatever code the
// register still holds.
TEST(BoardLink, a_command_whose_code_write_fails_sends_no_guard_byte) {
  json world = traced_world();
  world["faults"] = json::array({nack(0, "write", {71})});
  SimRun r = run_sim(world, {"-clear_errors"});
  EXPECT_EQ(r.out, "Clearing errors\nError: I2C write error 1\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "tarnlet: board at 0x00: no answer: NACK (run tarnlet -i2c_find to look for the board)\n"
            "tarnlet: board at 0x00: command 11 (clear errors) not run: the write of its code to register 71 "
            "failed, no guard byte sent (run the command again)\n");
  // The signature read's pointer write comes first, then the refused code; the two guard writes
  // that complete a command must be absent.
  EXPECT_EQ(writes_to(r, 0), (std::vector<std::vector<int>>{{0x40, 0x00}, {71, 11}}));
  auto lines = trace_lines(r);
  ASSERT_FALSE(lines.empty());
  // Register 71 is 0x47 and code 11 is 0x0b. Counting back from the end passes the closing pause,
  // the unlock and the poll sleep.
  EXPECT_EQ(lines[lines.size() - 4], "write 0x00 47 0b nack");
}

TEST(BoardLink, transactions_go_to_address_zero_until_one_is_given) {
  SimRun r = run_sim(traced_world(), {"-board_info"});
  // With no transfers the loop below would pass without checking anything.
  ASSERT_FALSE(transfers(r).empty());
  for (const auto &t : transfers(r)) EXPECT_EQ(t["addr"], 0);
}

}  // namespace
