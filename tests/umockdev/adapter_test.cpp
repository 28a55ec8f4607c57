// The real tarnlet through an emulated kernel adapter: what it prints, its
// exit status, and every ioctl the adapter saw, against what the simulated
// Pi's BSC1 way prints and puts on the wire for the same board.
#include "tests/harness.h"
#include "tests/umockdev/i2c_testbed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using Lines = std::vector<std::string>;

namespace {

json one_board(const json &board) { return {{"boards", json::array({board})}}; }

bool is_message(const std::string &line) { return line.rfind("write ", 0) == 0 || line.rfind("read ", 0) == 0; }

Lines messages(const Lines &seen) {
  Lines m;
  std::copy_if(seen.begin(), seen.end(), std::back_inserter(m), is_message);
  return m;
}

// The transfers of a run of tarnlet-sim on BSC1, as the handler writes its
// messages.
Lines bsc_transfers(const SimRun &r) {
  Lines m;
  for (const std::string &l : trace_lines(r))
    if (is_message(l)) m.push_back(l);
  return m;
}

// Every I2C_RDWR call carries exactly one message.
void expect_one_message_a_call(const Lines &seen) {
  for (size_t i = 0; i < seen.size(); i++) {
    if (is_message(seen[i])) {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(seen[i - 1], "rdwr 1") << "message " << i << ": " << seen[i];
    } else if (seen[i].rfind("rdwr", 0) == 0) {
      EXPECT_EQ(seen[i], "rdwr 1");
    }
  }
}

// Record k of a firmware file: its three header bytes, then its page.
std::string firmware_file(int records) {
  std::string bytes;
  for (int k = 0; k < records; k++) {
    bytes += {char(0x10), char(k), char(0x20)};
    for (int i = 0; i < 64; i++) bytes.push_back(char((k * 17 + i * 3 + 1) & 0xFF));
  }
  std::string path = make_temp_dir() + "/fw.bin";
  write_file(path, bytes);
  return path;
}

}  // namespace

TEST(Adapter, i2ctransfer_reads_the_board_registers_as_the_model_holds_them) {
  I2cTestbed bed(TestbedPi::Pi3Bound, one_board({{"address", 0x40}}));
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
  // One call of two messages: the pointer, a repeated start, the read.
  auto call = std::find(seen.begin(), seen.end(), "rdwr 2");
  ASSERT_LE(call + 3, seen.end()) << testing::PrintToString(seen);
  EXPECT_EQ(Lines(call, call + 3), (Lines{"rdwr 2", "write 0x40 40 00 ok", "read 0x40 n=72 ok"}));
  EXPECT_EQ(messages(seen).size(), 2u);
}

// Each command through the adapter against the same command on BSC1: the
// same output, exit status and transfers, one message an I2C_RDWR call.
TEST(Adapter, commands_print_and_send_what_they_do_on_bsc1) {
  json updatable = {{"address", 0}, {"fw_rev_after_update", 0x24}};
  std::string fw = firmware_file(2);
  struct Case {
    const char *what;
    json world;
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a report", one_board({{"address", 0x40}}), {"-i2c_addr", "40", "-status"}, 0, ""},
      {"a control command", one_board({{"address", 0x40}}), {"-i2c_addr", "40", "-fan_speed", "75"}, 0, ""},
      {"a NACK", one_board({{"address", 0x40}}), {"-i2c_addr", "41", "-board_info"}, 1,
       "tarnlet: board at 0x41: no answer: Remote I/O error (EREMOTEIO) from /dev/i2c-1 (run tarnlet "
       "-i2c_find to look for the board)\n"},
      {"the scan", one_board({{"address", 0x20}}), {"-i2c_find"}, 0x20, ""},
      {"a firmware update at address 0", one_board(updatable), {"-fw_update", fw}, 0,
       "tarnlet: -fw_update at address 0x00: every page's write to bootloader register 6 goes out "
       "as the general call 0x06, the I2C software reset that other devices on the bus act on (move "
       "the board off address 0 first: tarnlet -i2c_change_addr NEW, then -i2c_addr NEW -fw_update "
       "FILE)\n"},
  };
  for (const Case &c : cases) {
    json world = traced_world();
    world.update(c.world);
    SimRun bsc = run_sim(world, c.args);
    ASSERT_EQ(bsc.exit_code, c.exit_code) << c.what << ": " << bsc.out;

    I2cTestbed bed(TestbedPi::Pi3Bound, c.world);
    ProgramRun r = bed.run_tarnlet(c.args);
    EXPECT_EQ(r.out, bsc.out) << c.what;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    Lines seen = bed.take_seen();
    ASSERT_GE(seen.size(), 2u) << c.what;
    EXPECT_EQ(Lines(seen.begin(), seen.begin() + 2), (Lines{"funcs", "timeout 100"})) << c.what;
    EXPECT_EQ(messages(seen), bsc_transfers(bsc)) << c.what;
    expect_one_message_a_call(seen);
  }
}

TEST(Adapter, the_scan_passes_by_the_rtc_and_every_address_a_kernel_driver_claimed) {
  json world = one_board({{"address", 0x70}});
  // A codec's driver at 0x1a, an RTC driver at 0x6f.
  world["kernel"] = {{"rtc_claimed", true}, {"claimed", {0x1a}}};
  I2cTestbed bed(TestbedPi::Pi3Bound, world);
  ProgramRun r = bed.run_tarnlet({"-i2c_find"});
  EXPECT_EQ(r.exit_code, 0x70) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Found device at i2c address 70,", 0), 0u) << r.out;
  EXPECT_EQ(r.err,
            "tarnlet: /dev/i2c-1: address 0x1a: Device or resource busy (EBUSY); a kernel driver has "
            "claimed it, and tarnlet leaves it alone\n");
  Lines seen = bed.take_seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "slave 0x1a busy"), seen.end());
  for (const std::string &m : messages(seen)) {
    EXPECT_EQ(m.find(" 0x1a "), std::string::npos) << m;
    EXPECT_EQ(m.find(" 0x6f "), std::string::npos) << m;
  }
}

TEST(Adapter, an_rtc_the_kernel_drives_is_left_alone) {
  json world = one_board({{"address", 0x40}});
  world["kernel"] = {{"rtc_claimed", true}};
  I2cTestbed bed(TestbedPi::Pi3Bound, world);
  ProgramRun r = bed.run_tarnlet({"-i2c_addr", "40", "-rtc_status"});
  EXPECT_EQ(r.out, "Error: I2C init error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "tarnlet: /dev/i2c-1: address 0x6f: Device or resource busy (EBUSY); a kernel driver has "
            "claimed it, and tarnlet leaves it alone\n"
            "tarnlet: the kernel drives the RTC: use hwclock and rtcwake for it\n");
  Lines seen = bed.take_seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "slave 0x6f busy"), seen.end());
  // The board's signature and wake-up sources, and nothing to the RTC.
  EXPECT_EQ(messages(seen),
            (Lines{"write 0x40 40 00 ok", "read 0x40 n=2 ok", "write 0x40 40 25 ok", "read 0x40 n=1 ok"}));
}

TEST(Adapter, a_pi_5_goes_through_its_header_bus_i2c_1) {
  for (TestbedPi pi : {TestbedPi::Pi5, TestbedPi::Pi5SocNodeElsewhere}) {
    I2cTestbed bed(pi, one_board({{"address", 0x40}}));
    ProgramRun r = bed.run_tarnlet({"-i2c_addr", "40", "-board_info"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("F/W Rev \t2.3\n", 0), 0u) << r.out;
    EXPECT_EQ(bed.take_seen(), (Lines{"funcs", "timeout 100", "slave 0x40", "rdwr 1", "write 0x40 40 00 ok",
                                      "rdwr 1", "read 0x40 n=72 ok"}));
  }
}

TEST(Adapter, mem_means_bsc1_even_beside_the_kernel_driver) {
  I2cTestbed bed(TestbedPi::Pi3Bound, one_board({{"address", 0x40}}));
  ProgramRun r = bed.run_tarnlet({"-i2c_bus", "mem", "-i2c_addr", "40", "-board_info"});
  // The testbed's /dev/mem is a folder: the mapping fails, and nothing
  // reaches the adapter.
  EXPECT_EQ(r.out, "Error: I2C init error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("tarnlet: warning: the kernel's I2C driver is bound to BSC1 (3f804000.i2c)", 0), 0u)
      << r.err;
  EXPECT_TRUE(bed.take_seen().empty());
}
