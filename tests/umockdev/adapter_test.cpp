// The real tarnlet through an emulated kernel adapter: what it prints, its
// exit status, and every ioctl the adapter saw.
#include "tests/umockdev/i2c_testbed.h"

#include <gtest/gtest.h>

#include <cstdio>

using nlohmann::json;
using Lines = std::vector<std::string>;

namespace {

json board_at(int address) { return {{"address", address}}; }

json one_board(int address) { return {{"boards", json::array({board_at(address)})}}; }

}  // namespace

TEST(Adapter, i2ctransfer_reads_the_board_registers_as_the_model_holds_them) {
  I2cTestbed bed(TestbedPi::Pi3Bound, one_board(0x40));
  ProgramRun r = bed.run("i2ctransfer", {"-y", "1", "w2@0x40", "0x40", "0x00", "r72"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  char b[8];
  for (int i = 0; i < 72; i++) {
    snprintf(b, sizeof b, i ? " 0x%02x" : "0x%02x", bed.board(0).regs[i]);
    expected += b;
  }
  EXPECT_EQ(r.out, expected + "\n");
  Lines seen = bed.take_seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "rdwr 2"), 1);
  auto call = std::find(seen.begin(), seen.end(), "rdwr 2");
  ASSERT_LE(call + 3, seen.end());
  EXPECT_EQ(call[1], "write 0x40 40 00 ok");
  EXPECT_EQ(call[2], "read 0x40 n=72 ok");
  for (auto &l : seen) fprintf(stderr, "seen: %s\n", l.c_str());
}

TEST(Adapter, board_info_goes_through_the_adapter) {
  I2cTestbed bed(TestbedPi::Pi3Bound, one_board(0x40));
  ProgramRun r = bed.run_tarnlet({"-i2c_addr", "40", "-board_info"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  fprintf(stderr, "out:\n%s\nerr:\n%s\n", r.out.c_str(), r.err.c_str());
  for (auto &l : bed.take_seen()) fprintf(stderr, "seen: %s\n", l.c_str());
}
