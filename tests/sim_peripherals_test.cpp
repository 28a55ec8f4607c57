// The SoC's peripherals on the simulated Pi as a real Pi leaves them: BSC1's
// registers from an earlier user (the kernel's driver), the other pins of
// the function select, accesses to no register, a kernel that refuses
// /dev/mem mappings, and windows of single pages.
#include "platform/platform.h"
#include "sim/mmio.h"
#include "sim/state.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// What the kernel's i2c-bcm2835 driver leaves in DEL for its 100 kHz
// divider (DIV 2500): FEDL 156, REDL 625, half of the tool's DIV 1250.
constexpr uint32_t KERNEL_LEFTOVER_DEL = 0x009c0271;

TEST(SimPeripherals, a_leftover_del_from_the_kernel_is_reprogrammed_and_the_board_reads_as_usual) {
  SimRun fresh = run_sim(traced_world(), {"-board_info"});
  ASSERT_EQ(fresh.exit_code, 0);
  json world = traced_world();
  world["bsc1"] = {{"div", 2500}, {"del", KERNEL_LEFTOVER_DEL}};
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fresh.out);
  EXPECT_EQ(r.err, "");
  for (const json &t : transfers(r)) EXPECT_EQ(t["result"], "ok") << t.dump();
  // DIV/16 and DIV/4 of the tool's divider, as the kernel programs it.
  EXPECT_EQ(r.world["bsc1"]["div"], 1250);
  EXPECT_EQ(r.world["bsc1"]["del"], 78 << 16 | 312);
}

TEST(SimPeripherals, only_gpio_2_and_3_change_in_the_function_select) {
  // GPIO 0 and 1 at ALT0 (the HAT EEPROM's bus), 2 and 3 at input and
  // output, 4 to 9 at output, ALT5, ALT3, output, ALT0, ALT0; the other
  // words as another program left them.
  const uint32_t fsel0 = 4u << 0 | 4u << 3 | 0u << 6 | 1u << 9 | 1u << 12 | 2u << 15 | 7u << 18 | 1u << 21 |
                         4u << 24 | 4u << 27;
  const std::vector<uint32_t> before = {fsel0, 0x12492492, 0x00000fff, 0x3fffffff, 0x24000000, 0x00000005};
  json world = traced_world();
  world["gpio"] = {{"fsel", before}};
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<uint32_t> after = before;
  after[0] = (fsel0 & ~(077u << 6)) | 4u << 6 | 4u << 9;
  EXPECT_EQ(r.world["gpio"]["fsel"], json(after));
}

TEST(SimPeripherals, the_defaults_are_the_reset_values) {
  SimRun r = run_sim(json::object(), {"-board_info"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.world["dev_mem_strict"], false);
  EXPECT_EQ(r.world["gpio"]["fsel"], json({4u << 6 | 4u << 9, 0, 0, 0, 0, 0}));
}

TEST(SimPeripherals, a_kernel_that_guards_claimed_pages_refuses_the_mapping_and_no_register_is_touched) {
  SimRun r = refused_mapping_run();
  EXPECT_TRUE(trace_entries(r, "stray").empty());
}

// One in-process run of the seam over a world of its own.
struct Seam {
  SimState state;
  SimState *outer = sim;
  int fd = -1;
  explicit Seam(const json &world) {
    state.world = world_from_json(world);
    sim = &state;
    sim_begin_run();
  }
  ~Seam() {
    sim_end_run();
    sim = outer;
  }
  // A window of `length` bytes at `offset` into the Pi 3's peripheral range.
  volatile uint32_t *map(uint32_t offset, size_t length) {
    if (fd < 0) fd = platform_mem_open();
    void *m = platform_mem_map(fd, length, 0x3f000000 + offset);
    return m == PLATFORM_MAP_FAILED ? nullptr : static_cast<volatile uint32_t *>(m);
  }
};

TEST(SimPeripherals, single_pages_and_the_whole_range_reach_the_same_registers) {
  Seam s(json{{"gpio", {{"fsel", {0x24}}}}, {"bsc1", {{"div", 0x9c4}}}});
  volatile uint32_t *gpio = s.map(0x200000, 4096);
  volatile uint32_t *bsc1 = s.map(0x804000, 4096);
  volatile uint32_t *whole = s.map(0, 0x01000000);
  volatile uint32_t *pages = s.map(0x800000, 0x8000);  // BSC1 inside a larger window
  ASSERT_TRUE(gpio && bsc1 && whole && pages);
  EXPECT_EQ(platform_mmio_read32(gpio), 0x24u);
  EXPECT_EQ(platform_mmio_read32(bsc1 + 0x14 / 4), 0x9c4u);  // DIV
  platform_mmio_write32(bsc1 + 0x18 / 4, 0x00300030);          // DEL
  EXPECT_EQ(platform_mmio_read32(whole + (0x804000 + 0x18) / 4), 0x00300030u);
  EXPECT_EQ(platform_mmio_read32(pages + (0x4000 + 0x18) / 4), 0x00300030u);
  platform_mmio_write32(whole + 0x200004 / 4, 0x1);  // GPFSEL1
  EXPECT_EQ(s.state.gpfsel[1], 1u);

  // mmap's own rules: a page-aligned offset, a length.
  errno = 0;
  EXPECT_EQ(s.map(0x200010, 4096), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(s.map(0x200000, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(SimPeripherals, the_mem_calls_fail_with_the_errno_of_the_real_ones) {
  {
    Seam s(json{{"root", false}});
    errno = 0;
    EXPECT_EQ(platform_mem_open(), -1);
    EXPECT_EQ(errno, EACCES);
  }
  {
    Seam s(json{{"dev_mem", false}});
    errno = 0;
    EXPECT_EQ(platform_mem_open(), -1);
    EXPECT_EQ(errno, ENOENT);
  }
  Seam s(json{{"dev_mem_strict", true}});
  // The BSC1 page alone may be mapped; any window over the GPIO block not.
  EXPECT_NE(s.map(0x804000, 4096), nullptr);
  for (auto [offset, length] : {std::pair<uint32_t, size_t>{0x200000, 4096}, {0, 0x01000000}, {0x1ff000, 0x2000}}) {
    errno = 0;
    EXPECT_EQ(s.map(offset, length), nullptr) << std::hex << offset;
    EXPECT_EQ(errno, EPERM) << std::hex << offset;
  }
}

TEST(SimPeripherals, an_access_to_no_register_is_a_stray_entry_and_ends_the_run_with_status_3) {
  struct Case {
    const char *what;
    uint32_t offset;  // into the peripheral range
    bool write;
  };
  const std::vector<Case> cases = {
      {"GPSET0, past the function select", 0x20001C, true},
      {"a reserved word of the GPIO block", 0x200018, false},
      {"past BSC1's registers", 0x804020, false},
      {"another peripheral on a mapped page (BSC0's page, seen whole)", 0x205000, true},
      {"a misaligned word", 0x804002, false},
  };
  for (const Case &c : cases) {
    Seam s(json{{"trace", json::array()}});
    volatile uint32_t *whole = s.map(0, 0x01000000);
    ASSERT_NE(whole, nullptr);
    volatile uint32_t *reg =
        reinterpret_cast<volatile uint32_t *>(reinterpret_cast<volatile char *>(whole) + c.offset);
    if (c.write) sim_mmio_write(reg, 0x5a5a);
    else sim_mmio_read(reg);
    EXPECT_TRUE(s.state.stray_seen) << c.what;
    json want = {{"op", "stray"}, {"phys", 0x3f000000 + c.offset}, {"dir", c.write ? "write" : "read"}};
    if (c.write) want["value"] = 0x5a5a;
    std::string line = s.state.trace_out.substr(s.state.trace_out.find('\t') + 1);
    json got = json::parse(line);
    for (const char *key : {"t_us", "pid"}) got.erase(key);
    EXPECT_EQ(got, want) << c.what;
    s.state.stray_seen = false;
  }
  // Through the seam, the run ends: status 3 and the reason on stderr.
  EXPECT_EXIT(
      {
        Seam s(json::object());
        volatile uint32_t *gpio = s.map(0x200000, 4096);
        platform_mmio_write32(gpio + 0x1C / 4, 1u << 2);
      },
      testing::ExitedWithCode(3), "tarnlet-sim: stray register write of 0x00000004 at physical 0x3f20001c");
}

// I2C_SLAVE as Debian's 6.1 kernel answers it: every 7-bit address, the
// general call's 0 among them; EINVAL only above 0x7F; EBUSY where a kernel
// driver has claimed the address.
TEST(SimPeripherals, i2c_slave_takes_address_0_and_refuses_only_above_0x7f) {
  Seam s(json{{"kernel", {{"bsc1_bound", true}, {"adapter", 1}, {"rtc_claimed", true}}}});
  int fd = -1;
  ASSERT_EQ(platform_i2c_open(1, &fd), 0);
  EXPECT_EQ(platform_i2c_check_address(fd, 0), 0);
  EXPECT_EQ(platform_i2c_check_address(fd, 0x7F), 0);
  EXPECT_EQ(platform_i2c_check_address(fd, 0x80), EINVAL);
  EXPECT_EQ(platform_i2c_check_address(fd, 0x6F), EBUSY);
  platform_i2c_close(fd);
}

}  // namespace
