// The kernel's adapter as the way to the bus: every command prints, exits
// and sends what it does on BSC1, on a Pi 3 whose kernel driver is bound to
// BSC1 and on a Pi 5; the refusals where the kernel owns the bus but offers
// no way through it; failed transfers; an RTC the kernel drives.
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>

namespace {

using Lines = std::vector<std::string>;

const json PI5_RANGES = json::array({0x7c000000, 0x10, 0x7c000000, 0x04000000});

json bound_world() {
  json world = traced_world();
  world["kernel"] = {{"bsc1_bound", true}, {"adapter", 1}};
  return world;
}

json pi5_world() {
  json world = traced_world();
  world["soc_ranges"] = PI5_RANGES;
  world["kernel"] = {{"adapter", 1}};
  return world;
}

json with(json world, const json &change) {
  world.update(change);
  return world;
}

// A firmware file of two records in a fresh folder.
std::string firmware_file() {
  std::string bytes;
  for (int k = 0; k < 2; k++) {
    bytes += {char(0x10), char(k), char(0x20)};
    for (int i = 0; i < 64; i++) bytes.push_back(char((k * 17 + i * 3 + 1) & 0xFF));
  }
  std::string path = make_temp_dir() + "/fw.bin";
  write_file(path, bytes);
  return path;
}

// The writes, each run of equal ones as one: how often a run that waits on
// the clock reads depends on how long its transfers took, which differs
// between the two ways.
Lines written(const SimRun &r) {
  Lines w;
  for (const std::string &l : trace_lines_without_polls(r))
    if (l.rfind("write ", 0) == 0 && (w.empty() || w.back() != l)) w.push_back(l);
  return w;
}

void expect_through_the_adapter(const SimRun &r, const std::string &what) {
  for (const json &t : transfers(r)) {
    EXPECT_EQ(t.value("via", ""), "i2c-dev") << what << ": " << t.dump();
    EXPECT_EQ(t.value("adapter", -1), 1) << what;
    EXPECT_FALSE(t.contains("div") || t.contains("gpio")) << what;
  }
  EXPECT_TRUE(trace_entries(r, "stray").empty()) << what;
  // Neither GPIO 2 and 3 nor BSC1 were touched, where the world shows them.
  if (r.world.contains("gpio")) {
    EXPECT_EQ(r.world["gpio"]["fsel"], json::array({0, 0, 0, 0, 0, 0})) << what;
  }
  if (r.world.contains("bsc1")) {
    EXPECT_EQ(r.world["bsc1"].value("div", 0x5DC), 0x5DC) << what;
  }
}

}  // namespace

TEST(KernelWay, every_command_prints_exits_and_sends_what_it_does_on_bsc1) {
  const std::string fw = firmware_file();
  struct Case {
    std::vector<std::string> args;
    bool timed = false;  // waits on the clock: compare the writes only
  };
  const std::vector<Case> cases = {
      {{"-board_info"}},
      {{"-sw_rev"}},
      {{"-status"}},
      {{"-battery_v"}},
      {{"-solar_v"}},
      {{"-current_5v"}},
      {{"-current_solar"}},
      {{"-temp"}},
      {{"-io_read_inputs"}},
      {{"-io_read_direction"}},
      {{"-charger_on", "14.4", "2.5"}},
      {{"-charger_off"}},
      {{"-fan_speed", "75"}},
      {{"-io_set_direction", "1", "1"}},
      {{"-io_out", "2", "1"}},
      {{"-clear_errors"}},
      {{"-sleep", "60"}},
      {{"-power_cycle", "30"}},
      {{"-set_wake_up_sources", "5.5", "0", "3600"}, true},
      {{"-read_wake_up_sources"}},
      {{"-rtc_set_time_from_pi"}, true},
      {{"-rtc_copy_time_to_pi"}, true},
      {{"-rtc_status"}},
      {{"-i2c_find"}},
      {{"-i2c_change_addr", "21"}},
      {{"-fw_update", fw}},
      {{"-i2c_addr", "41", "-status"}},  // nobody there
  };
  for (const Case &c : cases) {
    std::string what = testing::PrintToString(c.args);
    SimRun bsc = run_sim(traced_world(), c.args);
    for (const auto &[name, world] : {std::pair{"bound", bound_world()}, std::pair{"Pi 5", pi5_world()}}) {
      SimRun k = run_sim(world, c.args);
      EXPECT_EQ(k.out, bsc.out) << name << " " << what;
      EXPECT_EQ(k.exit_code, bsc.exit_code) << name << " " << what;
      if (c.timed)
        EXPECT_EQ(written(k), written(bsc)) << name << " " << what;
      else
        EXPECT_EQ(trace_lines_without_polls(k), trace_lines_without_polls(bsc)) << name << " " << what;
      expect_through_the_adapter(k, name + std::string(" ") + what);
    }
  }
}

TEST(KernelWay, refuses_where_the_kernel_owns_the_bus_but_offers_no_node) {
  struct Case {
    const char *what;
    json world;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"driver bound, no i2c-dev", with(traced_world(), {{"kernel", {{"bsc1_bound", true}}}}), {},
       "tarnlet: 3f804000.i2c: the kernel's I2C driver owns BSC1 but offers no /dev/i2c-N node; load "
       "the kernel's i2c-dev module (modprobe i2c-dev)\n"},
      {"a Pi 4's driver bound, no i2c-dev",
       with(traced_world(), {{"soc_ranges", json::array({0x7e000000, 0, 0xfe000000, 0x01800000})},
                             {"kernel", {{"bsc1_bound", true}}}}),
       {},
       "tarnlet: fe804000.i2c: the kernel's I2C driver owns BSC1 but offers no /dev/i2c-N node; load "
       "the kernel's i2c-dev module (modprobe i2c-dev)\n"},
      {"a Pi 5 without dtparam=i2c_arm=on", with(traced_world(), {{"soc_ranges", PI5_RANGES}}), {},
       "tarnlet: /dev/i2c-1: No such file or directory (ENOENT); a Raspberry Pi 5 reaches the "
       "header's bus only through the kernel: enable it with dtparam=i2c_arm=on in the boot "
       "configuration\n"},
      {"a strict /dev/mem and no adapter", with(traced_world(), {{"dev_mem_strict", true}}), {},
       "tarnlet: /dev/mem: Operation not permitted (the kernel refuses to map registers that its "
       "drivers claim, the GPIO block among them: boot it with iomem=relaxed, or go through the "
       "kernel's I2C driver: dtparam=i2c_arm=on, then load i2c-dev)\n"},
      {"mem asked for on a Pi 5", with(traced_world(), {{"soc_ranges", PI5_RANGES}, {"kernel", {{"adapter", 1}}}}),
       {"-i2c_bus", "mem"},
       "tarnlet: /proc/device-tree/soc/ranges: a Raspberry Pi 5, whose header's I2C belongs to its RP1 "
       "chip: tarnlet drives the BSC1 controller of a Raspberry Pi 1 to 4 only (on a Pi 5 the bus is "
       "the kernel's /dev/i2c-1)\n"},
      {"an adapter node asked for that is not there", traced_world(), {"-i2c_bus", "/dev/i2c-3"},
       "tarnlet: /dev/i2c-3: No such file or directory (ENOENT)\n"},
      {"an adapter without plain I2C (SMBus only)",
       with(traced_world(), {{"kernel", {{"bsc1_bound", true}, {"adapter", 1}, {"funcs", 0x0eff0008}}}}),
       {}, "tarnlet: /dev/i2c-1: the adapter does not run plain I2C messages (I2C_FUNCS)\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-clear_errors");
    SimRun r = run_sim(c.world, args);
    // The command's signature read meets it, and nothing is sent after.
    EXPECT_EQ(r.out, "Clearing errors\nError: I2C init error\nError: Read Failed\n") << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(transfers(r).empty()) << c.what;
    EXPECT_TRUE(trace_entries(r, "stray").empty()) << c.what;
  }
}

TEST(KernelWay, a_strict_dev_mem_leaves_the_adapter_as_the_way) {
  json world = with(traced_world(), {{"dev_mem_strict", true}, {"kernel", {{"adapter", 1}}}});
  SimRun r = run_sim(world, {"-status"});
  SimRun bsc = run_sim(traced_world(), {"-status"});
  EXPECT_EQ(r.out, bsc.out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(trace_lines_without_polls(r), trace_lines_without_polls(bsc));
  expect_through_the_adapter(r, "strict");
}

TEST(KernelWay, mem_drives_bsc1_beside_the_bound_driver_with_a_warning) {
  SimRun r = run_sim(bound_world(), {"-i2c_bus", "mem", "-board_info"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.err,
            "tarnlet: warning: the kernel's I2C driver is bound to BSC1 (3f804000.i2c); driving the "
            "controller beside it can abort the transfers of either (-i2c_bus auto goes through the "
            "kernel)\n");
  ASSERT_FALSE(transfers(r).empty());
  for (const json &t : transfers(r)) EXPECT_EQ(t["div"], 1250) << t.dump();
}

TEST(KernelWay, the_way_is_taken_by_the_parse_anywhere_and_checked_there) {
  SimRun after = run_sim(traced_world(), {"-board_info", "-i2c_bus", "/dev/i2c-1"});
  EXPECT_EQ(after.err, "tarnlet: /dev/i2c-1: No such file or directory (ENOENT)\n");
  SimRun adapter = run_sim(with(traced_world(), {{"kernel", {{"adapter", 1}}}}),
                           {"-i2c_bus", "/dev/i2c-1", "-board_info"});
  EXPECT_EQ(adapter.exit_code, 0);
  expect_through_the_adapter(adapter, "asked");
  for (const char *bad : {"", "i2c-1", "/dev/i2c-", "/dev/i2c-01", "/dev/i2c-1x", "/dev/mem", "AUTO",
                          "/dev/i2c-1/../sda", "/dev/i2c--1"}) {
    SimRun r = run_sim(traced_world(), {"-i2c_bus", bad, "-board_info"});
    EXPECT_EQ(r.out, std::string("ERROR: Unknown I2C bus ") + bad + ", needs to be auto, mem or /dev/i2c-N\n")
        << bad;
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_TRUE(trace_entries(r).empty()) << bad;
  }
  SimRun missing = run_sim(traced_world(), {"-i2c_bus"});
  EXPECT_EQ(missing.out, "ERROR: Missing value for -i2c_bus\n");
}

TEST(KernelWay, failed_transfers_print_what_bsc1_prints_and_name_the_errno) {
  struct Case {
    const char *effect;
    const char *dir;
    std::string err;
  };
  const std::string nack = "Remote I/O error (EREMOTEIO) from /dev/i2c-1";
  const std::string timeout = "Connection timed out (ETIMEDOUT) from /dev/i2c-1";
  const std::vector<Case> cases = {
      {"nack", "write", nack},
      {"nack", "read", nack},
      {"clkt", "read", timeout},
      {"stall", "write", timeout},
  };
  for (const Case &c : cases) {
    json fault = {{"addr", 0}, {"dir", c.dir}, {"effect", c.effect}};
    SimRun bsc = run_sim(with(traced_world(), {{"faults", json::array({fault})}}), {"-board_info"});
    SimRun k = run_sim(with(bound_world(), {{"faults", json::array({fault})}}), {"-board_info"});
    std::string what = std::string(c.effect) + " " + c.dir;
    EXPECT_EQ(k.out, bsc.out) << what;
    EXPECT_EQ(k.exit_code, 1) << what;
    EXPECT_EQ(k.err, "tarnlet: board at 0x00: no answer: " + c.err +
                         " (run tarnlet -i2c_find to look for the board)\n")
        << what;
    EXPECT_EQ(trace_lines_without_polls(k), trace_lines_without_polls(bsc)) << what;
  }
}

TEST(KernelWay, a_transfer_that_never_ends_gives_up_after_the_adapters_second) {
  json fault = {{"addr", 0}, {"dir", "read"}, {"effect", "stall"}};
  SimRun k = run_sim(with(bound_world(), {{"faults", json::array({fault})}}), {"-board_info"});
  std::vector<json> t = transfers(k);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1]["result"], "stall");
  EXPECT_EQ(t[1]["end_us"].get<long long>() - t[1]["t_us"].get<long long>(), 1000000);
}

TEST(KernelWay, an_rtc_the_kernel_drives_gets_nothing_and_its_commands_fail) {
  const std::string told =
      "tarnlet: /dev/i2c-1: address 0x6f: Device or resource busy (EBUSY); a kernel driver has claimed "
      "it, and tarnlet leaves it alone\n"
      "tarnlet: the kernel drives the RTC: use hwclock and rtcwake for it\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string warned = "";  // on standard error before the kernel's lines
  };
  const std::vector<Case> cases = {
      {{"-rtc_status"}, "Error: I2C init error\nError: Read Failed\n"},
      {{"-rtc_copy_time_to_pi"}, "Error: I2C init error\nError: Failed to update system time\n"},
      {{"-rtc_set_time_from_pi"}, "Error: I2C init error\nError: Failed to update RTC time\n"},
      {{"-read_wake_up_sources"}, "Error: I2C init error\nError: Read Failed\n"},
      // The board's part is set without the RTC bit: the alarm is not.
      {{"-set_wake_up_sources", "5.5", "0", "3600"},
       "Solar Panel \t 5.50\nBattery \t Disabled\nError: I2C init error\nError : Failed to setup alarm\n"
       "RTC \t\t Disabled\n",
       "tarnlet: Solar Panel wake-up threshold 5.50 V: the source already stands at 18.07 V (the "
       "board may wake the Pi as soon as it cuts the power)\n"},
  };
  for (json world : {bound_world(), pi5_world()}) {
    world["kernel"]["rtc_claimed"] = true;
    for (const Case &c : cases) {
      std::string what = testing::PrintToString(c.args);
      SimRun r = run_sim(world, c.args);
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_NE(r.exit_code, 0) << what;
      EXPECT_EQ(r.err, c.warned + told) << what;
      EXPECT_TRUE(writes_to(r, 0x6F).empty()) << what;
      for (const json &t : transfers(r)) EXPECT_NE(t["addr"], 0x6F) << what;
    }
    SimRun wake = run_sim(world, {"-set_wake_up_sources", "5.5", "0", "3600"});
    std::vector<std::vector<int>> board = writes_to(wake, 0);
    ASSERT_GE(board.size(), 3u);
    // The sources: solar alone.
    EXPECT_EQ(board[board.size() - 4], (std::vector<int>{67, 0x02})) << testing::PrintToString(board);
  }
}

TEST(KernelWay, the_scan_passes_by_the_rtc_and_stays_quiet_at_empty_addresses) {
  json world = bound_world();
  world["boards"] = json::array({board_at(0x70)});
  world["kernel"]["rtc_claimed"] = true;
  SimRun r = run_sim(world, {"-i2c_find"});
  EXPECT_EQ(r.exit_code, 0x70);
  EXPECT_EQ(r.out.rfind("Found device at i2c address 70,", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  for (const json &t : transfers(r)) EXPECT_NE(t["addr"], 0x6F);
}

TEST(KernelWay, needs_no_root_where_the_node_lets_the_user_in) {
  SimRun r = run_sim(with(bound_world(), {{"root", false}}), {"-board_info"});
  SimRun bsc = run_sim(traced_world(), {"-board_info"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, bsc.out);
  expect_through_the_adapter(r, "not root");
}

// Each run's output is compared with the same command's alone, so the
// writers set what the board already holds (the fan at 50%, no error
// flags): a fan or charger that changed would show in -status depending on
// which run came first.
TEST(KernelWay, runs_at_once_take_turns_on_the_adapter) {
  const std::vector<std::vector<std::string>> commands = {
      {"-status"}, {"-fan_speed", "50"}, {"-rtc_status"}, {"-board_info"}, {"-clear_errors"}, {"-temp"}};
  std::string dir = make_temp_dir();
  std::string path = dir + "/world.json";
  write_file(path, bound_world().dump());
  std::vector<pid_t> runs;
  for (size_t i = 0; i < commands.size(); i++) {
    std::vector<std::string> args = {path};
    args.insert(args.end(), commands[i].begin(), commands[i].end());
    runs.push_back(start_sim(args, dir + "/" + std::to_string(i) + ".out", dir + "/" + std::to_string(i) + ".err"));
  }
  for (size_t i = 0; i < runs.size(); i++) {
    int status = 0;
    waitpid(runs[i], &status, 0);
    SimRun alone = run_sim(bound_world(), commands[i]);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, alone.exit_code) << commands[i][0];
    EXPECT_EQ(read_file(dir + "/" + std::to_string(i) + ".out"), alone.out) << commands[i][0];
    EXPECT_EQ(read_file(dir + "/" + std::to_string(i) + ".err"), "") << commands[i][0];
  }
  json after = json::parse(read_file(path));
  BusLockCheck check = check_bus_lock(after["trace"]);
  EXPECT_EQ(check.fault, "");
  EXPECT_EQ(check.runs, commands.size());
}

TEST(KernelWay, the_power_goes_as_a_message_that_a_power_cut_names_ends) {
  json world = bound_world();
  world["power_cut"] = {{"addr", 0}, {"dir", "write"}, {"nth", 2}};
  SimRun cut = run_sim(world, {"-fan_speed", "75"});
  SimRun bsc = run_sim(with(traced_world(), {{"power_cut", world["power_cut"]}}), {"-fan_speed", "75"});
  EXPECT_EQ(cut.exit_code, 128 + 9);  // SIGKILL
  EXPECT_EQ(cut.out, bsc.out);
  EXPECT_EQ(trace_lines_without_polls(cut), trace_lines_without_polls(bsc));
  ASSERT_FALSE(transfers(cut).empty());
  EXPECT_EQ(transfers(cut).back()["via"], "i2c-dev");
  EXPECT_EQ(trace_entries(cut).back()["op"], "power_cut");
  EXPECT_FALSE(cut.world.contains("power_cut"));
  EXPECT_EQ(cut.world["lock"]["count"], 1);
}

TEST(KernelWay, a_failed_rtc_transfer_names_its_errno_once_a_run) {
  json absent = {{"rtc", {{"present", false}}}};
  for (const char *option : {"-rtc_status", "-rtc_set_time_from_pi"}) {
    SimRun bsc = run_sim(with(traced_world(), absent), {option});
    SimRun k = run_sim(with(bound_world(), absent), {option});
    EXPECT_EQ(k.out, bsc.out) << option;
    EXPECT_EQ(k.exit_code, bsc.exit_code) << option;
    EXPECT_EQ(bsc.err, "") << option;  // silent on BSC1
    EXPECT_EQ(k.err, "tarnlet: RTC at 0x6f: Remote I/O error (EREMOTEIO) from /dev/i2c-1\n") << option;
  }
}

namespace {

constexpr long long BOOT_US = 1767225600000000;  // the default world's clock
const std::string POLL = "sleep 100000";

long long leading(const std::vector<std::string> &lines, const std::string &line) {
  long long n = 0;
  while (size_t(n) < lines.size() && lines[size_t(n)] == line) n++;
  return n;
}

}  // namespace

// Early in a boot: the device tree gives BSC1 to the kernel (status
// "okay"), but i2c-bcm2835 has not probed yet. The clock restore waits for
// the driver and its node, polling every 100 ms, and goes through them; it
// never takes /dev/mem meanwhile.
TEST(KernelWay, a_bus_the_device_tree_gives_the_kernel_is_waited_for_while_the_driver_probes) {
  json late = bound_world();
  late["kernel"]["probe_us"] = BOOT_US + 6000000;  // six seconds after the run starts
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-rtc_copy_time_to_pi"},
                                               std::vector<std::string>{"-status"}}) {
    SimRun r = run_sim(late, args);
    SimRun bound = run_sim(bound_world(), args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << r.err;
    EXPECT_EQ(r.out, bound.out) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
    std::vector<std::string> lines = trace_lines_without_polls(r);
    EXPECT_EQ(leading(lines, POLL), 60) << args[0];
    EXPECT_EQ(written(r), written(bound)) << args[0];
    expect_through_the_adapter(r, args[0]);
  }
}

// The node says okay but no driver ever comes: after 20 s the run fails with
// the reason, and BSC1 is never driven beside a driver that may yet bind.
// A node that says "disabled" is no bus of the kernel's: /dev/mem at once.
TEST(KernelWay, the_device_tree_status_decides_between_waiting_for_the_kernel_and_dev_mem) {
  json never = traced_world();
  never["kernel"] = {{"bsc1_bound", false}, {"bsc1_status", "okay"}};
  SimRun r = run_sim(never, {"-board_info"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error: I2C init error\nError: Read Failed\n");
  EXPECT_EQ(r.err,
            "tarnlet: 3f804000.i2c: the device tree gives BSC1 to the kernel (status \"okay\"), but its I2C driver "
            "and a /dev/i2c-N node did not come within 20 s; load i2c-bcm2835 and i2c-dev, or take -i2c_bus mem "
            "where the kernel does not use the bus\n");
  EXPECT_EQ(leading(trace_lines(r), POLL), 200);  // 20 s
  EXPECT_TRUE(transfers(r).empty());
  expect_through_the_adapter(r, "never probed");

  for (const json &status : {json("disabled"), json("okay")}) {
    json world = traced_world();
    world["kernel"] = {{"bsc1_bound", false}, {"bsc1_status", status}};
    if (status == "okay") world["kernel"]["bsc1_bound"] = true, world["kernel"]["adapter"] = 1;
    SimRun d = run_sim(world, {"-board_info"});
    EXPECT_EQ(d.exit_code, 0) << status;
    EXPECT_EQ(leading(trace_lines(d), POLL), 0) << status;
    ASSERT_FALSE(transfers(d).empty());
    EXPECT_EQ(transfers(d)[0].contains("div"), status == "disabled") << status;  // BSC1's own transfer
  }
}
