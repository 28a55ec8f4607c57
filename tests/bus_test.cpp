// Bus access: the device tree, the controller set-up, the transfer loops and
// the cross-process lock, seen from the simulated Pi.
#include "bus/bus.h"
#include "bus/peripheral_window.h"
#include "bus/run_state.h"
#include "sim/sim.h"
#include "sim/state.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

long long count_sleeps(const SimRun &r, long long us) {
  auto s = sleeps(r);
  return std::count(s.begin(), s.end(), us);
}

// The divider follows the device tree alone; the clock-stretch timeout
// follows the target's profile: the board's (400 kHz, 5 ms) or the RTC's
// (100 kHz, 5 ms).
TEST(Bus, device_tree_layouts_set_the_divider_and_profiles_the_timeout) {
  const json pi1 = json::array({0x7e000000, 0x20000000, 0x02000000});
  const json pi3 = json::array({0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x1000});
  const json pi4 = json::array({0x7e000000, 0x0, 0xfe000000, 0x01800000});
  struct Case {
    const char *pi;
    json ranges;
    std::string command;
    size_t board_transfers, rtc_transfers;
    int div;
  };
  const std::vector<Case> cases = {
      {"Pi 1", pi1, "-board_info", 2, 0, 1250},
      {"Pi 3", pi3, "-board_info", 2, 0, 1250},
      {"Pi 4", pi4, "-board_info", 2, 0, 1562},
      // Four transactions, the signature read and the command's three
      // writes: the divider holds for every one of them.
      {"Pi 4", pi4, "-clear_errors", 5, 0, 1562},
      // The RTC report checks the board's signature, reads its wake-up
      // sources, then the chip.
      {"Pi 3", pi3, "-rtc_status", 4, 2, 1250},
      {"Pi 4", pi4, "-rtc_status", 4, 2, 1562},
  };
  for (const Case &c : cases) {
    std::string what = std::string(c.pi) + " " + c.command;
    json world = traced_world();
    world["soc_ranges"] = c.ranges;
    SimRun r = run_sim(world, {c.command});
    EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out << r.err;
    size_t board = 0, rtc = 0;
    for (const auto &e : transfers(r)) {
      bool to_rtc = e["addr"] == 0x6f;
      (to_rtc ? rtc : board)++;
      EXPECT_EQ(e["div"], c.div) << what;
      EXPECT_EQ(e["clkt"], to_rtc ? 500 : 2500) << what;
      EXPECT_EQ(e["gpio"], json::array({4, 4})) << what;
    }
    EXPECT_EQ(board, c.board_transfers) << what;
    EXPECT_EQ(rtc, c.rtc_transfers) << what;
  }
}

// bus_begin in this process on a default simulated Pi: what reaches A, DIV
// and CLKT for profiles the tool itself never uses.
TEST(Bus, bus_begin_programs_the_timeout_in_scl_periods_within_16_bits) {
  struct Case {
    BusProfile profile;
    uint32_t clkt;
  };
  const std::vector<Case> cases = {
      {{0x41, 400000, 5000}, 2500},
      {{0x41, 100000, 5000}, 500},
      {{0x41, 1000000, 5000}, 5000},    // a period of 1 us
      {{0x41, 2000000, 5000}, 5000},    // faster than 1 MHz: the period is taken as 1
      {{0x41, 0, 5000}, 5000},          // no speed: no division by it either
      {{0x41, 400000, 131068}, 65534},  // still fits in 16 bits
      {{0x41, 400000, 131072}, 0xFFFF}, // 65536 and more are cut to 0xFFFF
      {{0x41, 100000, 10000000}, 0xFFFF},
  };
  for (const Case &c : cases) {
    SimState state;
    state.world = world_default();
    SimState *outer = sim;
    sim = &state;
    sim_begin_run();
    run_state_reset();
    EXPECT_EQ(bus_begin(c.profile), Status::Ok);
    EXPECT_EQ(state.bsc.clkt, c.clkt) << c.profile.timeout_scl_hz << " Hz, " << c.profile.timeout_us << " us";
    EXPECT_EQ(state.bsc.div, 1250u);
    EXPECT_EQ(state.bsc.a, 0x41u);
    EXPECT_EQ(state.gpfsel[0], 4u << 6 | 4u << 9);
    run_state_reset();
    sim_end_run();
    sim = outer;
  }
}

// Each transaction maps the GPIO page and the BSC1 page, 4 KiB each at
// their physical addresses, and nothing else of the range; closing the
// window unmaps both.
TEST(Bus, only_the_gpio_and_bsc1_pages_are_mapped) {
  const std::pair<json, uint32_t> cases[] = {
      {json::array({0x7e000000, 0x20000000, 0x02000000}), 0x20000000},
      {json::array({0x7e000000, 0x3f000000, 0x01000000}), 0x3f000000},
      {json::array({0x7e000000, 0x0, 0xfe000000, 0x01800000}), 0xfe000000},
  };
  for (const auto &[ranges, base] : cases) {
    SimState state;
    state.world = world_default();
    state.world.soc_ranges = ranges.get<std::vector<uint32_t>>();
    SimState *outer = sim;
    sim = &state;
    sim_begin_run();
    run_state_reset();
    EXPECT_EQ(bus_begin({0x41, 400000, 5000}), Status::Ok);
    std::vector<std::pair<uint32_t, size_t>> maps;
    for (const SimMapping &m : state.mappings) maps.emplace_back(m.base, m.length);
    std::sort(maps.begin(), maps.end());
    EXPECT_EQ(maps, (std::vector<std::pair<uint32_t, size_t>>{{base + 0x200000, 0x1000}, {base + 0x804000, 0x1000}}))
        << std::hex << base;
    peripheral_window_close();
    EXPECT_TRUE(state.mappings.empty()) << std::hex << base;
    run_state_reset();
    sim_end_run();
    sim = outer;
  }
}

TEST(Bus, unusable_device_trees_and_privileges_touch_no_register) {
  struct Case {
    const char *what;
    json change;
    std::string err;  // the one reason on standard error
  };
  const std::string RANGES = "tarnlet: /proc/device-tree/soc/ranges: ";
  const std::string SHORT = " that does not hold BSC1 at +0x804000: check the device tree the Pi boots with\n";
  std::vector<Case> cases = {
      // Its bus is the kernel's, and this one has no node for it.
      {"Pi 5", {{"soc_ranges", json::array({0x7c000000, 0x10, 0x7c000000, 0x04000000})}},
       "tarnlet: /dev/i2c-1: No such file or directory (ENOENT); a Raspberry Pi 5 reaches the "
       "header's bus only through the kernel: enable it with dtparam=i2c_arm=on in the boot "
       "configuration\n"},
      {"no ranges file", {{"soc_ranges", nullptr}},
       RANGES + "No such file or directory (no peripheral range in the device tree: this does not look "
                "like a Raspberry Pi)\n"},
      {"range too short for BSC1", {{"soc_ranges", json::array({0x7e000000, 0x3f000000, 0x00800000})}},
       RANGES + "a short ranges entry (0x800000 bytes at 0x3f000000)" + SHORT},
      {"ranges without a size", {{"soc_ranges", json::array({0x7e000000, 0x3f000000})}},
       RANGES + "a short ranges entry (0x0 bytes at 0x3f000000)" + SHORT},
      {"empty ranges file", {{"soc_ranges", json::array()}},
       RANGES + "a short ranges entry (0x0 bytes at 0x00000000)" + SHORT},
      // Refused before /dev/mem is opened: the same reason whether or not
      // there is one.
      {"Pi 4 in high-peripheral mode", {{"soc_ranges", json::array({0x7e000000, 0x4, 0x7e000000, 0x01800000})}},
       RANGES + "a Raspberry Pi 4 in high-peripheral mode (peripherals above 4 GiB, high address word 0x4): "
                "tarnlet cannot drive them there (boot without arm_peri_high=1 in config.txt)\n"},
      {"Pi 4 in high-peripheral mode, no /dev/mem",
       {{"soc_ranges", json::array({0x7e000000, 0x4, 0x7e000000, 0x01800000})}, {"dev_mem", false}},
       RANGES + "a Raspberry Pi 4 in high-peripheral mode (peripherals above 4 GiB, high address word 0x4): "
                "tarnlet cannot drive them there (boot without arm_peri_high=1 in config.txt)\n"},
      // Found by the world fuzzer: the blocks would straddle their pages.
      {"base inside a page", {{"soc_ranges", json::array({0x7e000000, 0, 0xfdfffffd, 0x01800000})}},
       RANGES + "a peripheral base 0xfdfffffd that does not start a page: not a Raspberry Pi's device "
                "tree, check the one the Pi boots with\n"},
      {"not root", {{"root", false}}, "tarnlet: /dev/mem: Permission denied (run tarnlet as root)\n"},
      {"no /dev/mem", {{"dev_mem", false}},
       "tarnlet: /dev/mem: No such file or directory (this does not look like a Raspberry Pi)\n"},
  };
  for (const Case &c : cases) {
    json world = traced_world();
    world.update(c.change);
    SimRun r = run_sim(world, {"-board_info"});
    EXPECT_EQ(r.out, "Error: I2C init error\nError: Read Failed\n") << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_TRUE(transfers(r).empty()) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;  // and no access outside a mapped window
    EXPECT_EQ(trace_lines(r), (std::vector<std::string>{"lock tries=1 taken", "unlock posted", "sleep 1000"}))
        << c.what;

    // A command meets the set-up failure at its signature read and sends
    // nothing after it.
    SimRun w = run_sim(world, {"-clear_errors"});
    EXPECT_EQ(w.out, "Clearing errors\nError: I2C init error\nError: Read Failed\n") << c.what;
    EXPECT_EQ(w.exit_code, 1) << c.what;
    EXPECT_TRUE(transfers(w).empty()) << c.what;
    EXPECT_EQ(w.err, c.err) << c.what;
  }
}

TEST(Bus, rtc_transactions_report_the_set_up_failure_as_board_ones_do) {
  json world = traced_world();
  world["dev_mem"] = false;
  const std::pair<const char *, const char *> cases[] = {
      {"-rtc_copy_time_to_pi", "Error: I2C init error\nError: Failed to update system time\n"},
      {"-rtc_set_time_from_pi", "Error: I2C init error\nError: Read Failed\n"},
  };
  for (const auto &[option, out] : cases) {
    SimRun r = run_sim(world, {option});
    EXPECT_EQ(r.out, out) << option;
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_TRUE(transfers(r).empty()) << option;
  }
}

// The command line refuses such an address before the bus is touched; the
// controller's register still takes only the low eight bits of a profile's.
TEST(Bus, the_address_register_gets_the_low_eight_bits) {
  SimState state;
  state.world = world_default();
  SimState *outer = sim;
  sim = &state;
  sim_begin_run();
  run_state_reset();
  EXPECT_EQ(bus_begin({0x141, 400000, 5000}), Status::Ok);
  EXPECT_EQ(state.bsc.a, 0x41u);
  run_state_reset();
  sim_end_run();
  sim = outer;
}

TEST(Bus, a_stalled_or_stretched_transfer_gives_up_within_its_poll_limit) {
  struct Case {
    std::string dir, effect;
    std::string out;
    long long poll_us;
    long long polls;     // the poll limit
    bool to_the_limit;   // else it ends before the limit
  };
  const std::vector<Case> cases = {
      // A failed pointer write is silent.
      {"write", "stall", "Error: Read Failed\n", 200, 5001, true},
      {"read", "stall", "Error: I2C read error\nError: Read Failed\n", 500, 2001, true},
      {"read", "clkt", "Error: I2C read error\nError: Read Failed\n", 500, 2001, false},
  };
  for (const Case &c : cases) {
    json world = traced_world();
    world["faults"] = json::array({{{"addr", 0}, {"dir", c.dir}, {"effect", c.effect}}});
    SimRun r = run_sim(world, {"-board_info"});
    EXPECT_EQ(r.out, c.out) << c.dir << " " << c.effect;
    EXPECT_EQ(r.exit_code, 1) << c.dir << " " << c.effect;
    if (c.to_the_limit) {
      EXPECT_EQ(count_sleeps(r, c.poll_us), c.polls) << c.dir << " " << c.effect;
    } else {
      EXPECT_LT(count_sleeps(r, c.poll_us), c.polls) << c.dir << " " << c.effect;
    }
    if (c.dir == "write") {
      EXPECT_TRUE(trace_entries(r, "read").empty());
    }
  }
}

TEST(Bus, a_write_that_is_not_acknowledged_never_counts_as_sent) {
  json world = traced_world();
  world["faults"] = json::array({nack(0, "write", {71})});
  SimRun r = run_sim(world, {"-clear_errors"});
  EXPECT_EQ(r.out, "Clearing errors\nError: I2C write error 1\n");
  EXPECT_EQ(r.exit_code, 1);
}

TEST(Bus, a_stuck_lock_times_out_after_1000_tries_then_is_freed) {
  json world = traced_world();
  world["lock"] = {{"count", 0}};
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out,
            "Error: I2C hardware timeout, semaphore sem_i2c_tarnlet is stuck\n"
            "Error: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(count_sleeps(r, 1000), 999 + 1);  // 999 between tries, 1 after the release
  auto lines = trace_lines(r);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "lock tries=1000 not-taken");
  EXPECT_EQ(lines[lines.size() - 2], "unlock posted");
  EXPECT_TRUE(transfers(r).empty());
  EXPECT_EQ(r.world["lock"]["count"], 1);

  // The next run finds the bus free.
  SimRun next = run_sim_file(r.world_path, {"-board_info"});
  EXPECT_EQ(next.exit_code, 0) << next.out;
}

// The forced release after the timeout frees the bus for the next run; the
// command that met it sends nothing.
TEST(Bus, a_stuck_lock_fails_the_command_that_met_it_and_is_freed) {
  json world = traced_world();
  world["lock"] = {{"count", 0}};
  SimRun r = run_sim(world, {"-clear_errors"});
  EXPECT_EQ(r.out,
            "Clearing errors\n"
            "Error: I2C hardware timeout, semaphore sem_i2c_tarnlet is stuck\n"
            "Error: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(transfers(r).empty());
  std::vector<std::string> locks;
  for (const auto &l : trace_lines(r))
    if (l.rfind("lock", 0) == 0 || l.rfind("unlock", 0) == 0) locks.push_back(l);
  EXPECT_EQ(locks, (std::vector<std::string>{"lock tries=1000 not-taken", "unlock posted"}));
  EXPECT_EQ(r.world["lock"]["count"], 1);
}

// Something other than a tarnlet handing over the bus holds the lock file:
// after 100 tries 1 ms apart the transaction goes on under the semaphore.
TEST(Bus, a_lock_file_held_elsewhere_delays_a_transaction_but_never_blocks_it) {
  std::string world_path = make_temp_dir() + "/world.json";
  write_file(world_path, traced_world().dump());
  int fd = open(sim_names(world_path).lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  SimRun r = run_sim_file(world_path, {"-board_info"});
  close(fd);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("F/W Rev \t2.3\n", 0), 0u) << r.out;
  std::vector<std::string> expected = {"lock tries=1 taken"};
  expected.insert(expected.end(), 99, "sleep 1000");
  expected.insert(expected.end(), {"write 0x00 40 00 ok", "sleep 1000", "read 0x00 n=72 ok",
                                   "unlock posted", "sleep 1000"});
  EXPECT_EQ(trace_lines_without_polls(r), expected);
}

// A command's exchange waits its turn behind the board's sequence lock; held
// past its ten seconds of tries, the command fails with the reason and sends
// nothing: run on unprotected, its writes could interleave with the
// holder's.
TEST(Bus, a_sequence_lock_held_elsewhere_delays_a_command_then_fails_it_without_a_transfer) {
  std::string world_path = make_temp_dir() + "/world.json";
  write_file(world_path, traced_world().dump());
  SimRun free_run = run_sim_file(world_path, {"-fan_speed", "75"});
  ASSERT_EQ(free_run.exit_code, 0) << free_run.out;

  write_file(world_path, traced_world().dump());
  std::string held = sim_names(world_path).lock_file + ".tarnlet_board";
  int fd = open(held.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  SimRun r = run_sim_file(world_path, {"-fan_speed", "75"});
  close(fd);
  unlink(held.c_str());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "Error: Read Failed\n");
  EXPECT_EQ(r.err, "tarnlet: lock tarnlet_board: held by another tarnlet run for 9990 ms; nothing was sent (try "
                   "again)\n");
  std::vector<std::string> expected(999, "sleep 10000");
  expected.push_back("sleep 1000");  // the board's pause after its failed transaction
  EXPECT_EQ(trace_lines_without_polls(r), expected);
  EXPECT_TRUE(transfers(r).empty());
}

TEST(Bus, no_semaphore_at_all_is_reported_and_nothing_is_posted) {
  json world = traced_world();
  world["lock"] = {{"count", 1}, {"open_fails", true}};
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out,
            "Error: I2C lock error, semaphore sem_i2c_tarnlet cannot be opened\n"
            "Error: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(trace_entries(r, "lock").empty());
  EXPECT_TRUE(trace_entries(r, "unlock").empty());
  EXPECT_TRUE(transfers(r).empty());
}

// One run holds the bus (each of its writes stalls for about a second of
// real time) while another times out waiting: the waiter must not free a bus
// whose holder is alive.
TEST(Bus, a_waiter_that_times_out_does_not_free_a_live_holders_lock) {
  std::string dir = make_temp_dir();
  std::string world_path = dir + "/world.json";
  json world = traced_world();
  world["faults"] = json::array({{{"addr", 0}, {"dir", "write"}, {"effect", "stall"}, {"times", 0}}});
  write_file(world_path, world.dump());

  // The scan's probes at 0 and 1 stall, two at each address; it goes on
  // after each and finds nothing.
  world["faults"].push_back({{"addr", 1}, {"dir", "write"}, {"effect", "stall"}, {"times", 0}});
  write_file(world_path, world.dump());
  pid_t holder = start_sim({"--realtime", world_path, "-i2c_find"}, dir + "/holder.out",
                           dir + "/holder.err");
  int status = 0;
  bool holder_done = false;
  auto holder_running = [&] {
    if (!holder_done && waitpid(holder, &status, WNOHANG) == holder) holder_done = true;
    return !holder_done;
  };
  // Wait until the holder has the semaphore: a run with no command touches
  // nothing and saves the shared lock's count, which drops to 0.
  bool held = false;
  for (int i = 0; i < 400 && !held && holder_running(); i++) {
    usleep(5000);
    SimRun probe = run_sim_file(world_path, {"-i2c_addr", "0"});
    held = probe.world.is_object() && probe.world["lock"]["count"] == 0;
  }
  ASSERT_TRUE(held) << "the holder never took the bus";

  const std::string timeout_line = "Error: I2C hardware timeout, semaphore sem_i2c_tarnlet is stuck\n";
  // The holder frees the bus for a millisecond between its four probes; a
  // waiter that happens to start in such a gap takes the bus and is run again.
  SimRun waiter;
  for (int attempt = 0; attempt < 3 && holder_running(); attempt++) {
    waiter = run_sim_file(world_path, {"-board_info"});
    if (waiter.out.rfind(timeout_line, 0) == 0) break;
  }
  EXPECT_EQ(waiter.out, timeout_line + "Error: Read Failed\n");
  EXPECT_EQ(waiter.exit_code, 1);
  auto lines = trace_lines(waiter);
  ASSERT_EQ(lines.size(), 1000u + 2u);
  EXPECT_EQ(lines.front(), "lock tries=1000 not-taken");
  EXPECT_EQ(lines[lines.size() - 2], "unlock not-posted");
  EXPECT_EQ(count_sleeps(waiter, 1000), 1000);
  EXPECT_EQ(waiter.world["lock"]["count"], 0);
  // The holder wrote its pid into the lock file as it took the bus.
  EXPECT_EQ(waiter.err, "tarnlet: bus lock sem_i2c_tarnlet: held by tarnlet process " + std::to_string(holder) +
                            "; tried 1000 times over 999 ms\n");

  if (!holder_done) waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(read_file(dir + "/holder.out"), "ERROR: Device not found.\n");
  // Only the holder's own releases raised the semaphore: it ends at 1. The
  // world's trace, which all the runs share, shows no transaction inside
  // another.
  json after = json::parse(read_file(world_path));
  EXPECT_EQ(after["lock"]["count"], 1);
  BusLockCheck check = check_bus_lock(after["trace"]);
  EXPECT_EQ(check.fault, "");
  EXPECT_GE(check.transactions, 4u);  // the holder's four stalled probes
}

// ---- who may take the locks ----

// The adapter's users share the locks with root's runs (the boot's clock
// restore, the timers): the semaphore and the lock files get mode 0660 and
// the lock group, here the world's stand-in gid for the system's i2c group.
// A lock.kept world keeps them from run to run, as a Pi keeps them until
// it boots again.
struct KeptLocks {
  static constexpr unsigned I2C_GID = 4343;
  std::string dir = make_temp_dir();
  std::string path = dir + "/world.json";
  SimNames names = sim_names(path);
  std::vector<std::string> files;

  explicit KeptLocks(bool root = true) {
    chmod(dir.c_str(), 0777);  // the other users' runs save the world here
    json world = traced_world();
    world["root"] = root;
    world["lock"] = {{"kept", true}, {"group", I2C_GID}};
    world["kernel"] = {{"bsc1_bound", true}, {"adapter", 1}};
    write_file(path, world.dump());
    files = {"/dev/shm/sem." + names.semaphore.substr(1), names.lock_file, names.lock_file + ".tarnlet_fw_update"};
  }
  ~KeptLocks() {
    sem_unlink(names.semaphore.c_str());
    for (const std::string &f : files) unlink(f.c_str());
    unlink((names.lock_file + ".tarnlet_board").c_str());
  }
};

const std::vector<std::string> STATUS_ON_I2C_1 = {"-i2c_bus", "/dev/i2c-1", "-status"};

TEST(BusLock, after_a_root_run_a_member_of_the_lock_group_takes_the_lock_and_others_are_told_why_not) {
  KeptLocks locks;
  SimRun by_root = run_sim_file(locks.path, STATUS_ON_I2C_1);
  ASSERT_EQ(by_root.exit_code, 0) << by_root.out << by_root.err;
  for (const std::string &f : locks.files) {
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << f;
    EXPECT_EQ(st.st_gid, KeptLocks::I2C_GID) << f;
    EXPECT_EQ(st.st_uid, 0u) << f;
  }

  SimRun member = run_sim_file_as(4242, 4242, locks.path, STATUS_ON_I2C_1, {KeptLocks::I2C_GID});
  if (member.exit_code == SIM_CANNOT_CHANGE_USER) GTEST_SKIP() << "no right to run as another user";
  EXPECT_EQ(member.exit_code, 0) << member.out << member.err;
  EXPECT_EQ(member.err, "");
  EXPECT_EQ(member.out, by_root.out);
  std::vector<std::string> lines = trace_lines(member);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "lock tries=1 taken");

  // Outside the group: the first lock it meets, the firmware update's,
  // keeps it out, and it says why.
  SimRun stranger = run_sim_file_as(4244, 4244, locks.path, STATUS_ON_I2C_1);
  EXPECT_EQ(stranger.exit_code, 1);
  EXPECT_EQ(stranger.out, "Error: Read Failed\n");
  EXPECT_EQ(stranger.err, "tarnlet: " + locks.files[2] +
                              ": Permission denied (EACCES); the firmware update's lock belongs to uid 0, group 4343, "
                              "mode 0660: run tarnlet as root (which gives it mode 0660 and group i2c), or as a member "
                              "of its group\n");
  EXPECT_TRUE(transfers(stranger).empty());
  EXPECT_TRUE(trace_entries(stranger, "lock").empty());
}

// A semaphore an older tarnlet made (0644, root's group) keeps the users
// out until root's next run gives it the lock's mode and group.
TEST(BusLock, a_root_run_gives_an_older_semaphore_the_locks_mode_and_group) {
  KeptLocks locks;
  sem_t *old = sem_open(locks.names.semaphore.c_str(), O_CREAT | O_EXCL, 0644, 1);
  ASSERT_NE(old, SEM_FAILED);
  sem_close(old);
  chmod(locks.files[0].c_str(), 0644);
  SimRun before = run_sim_file_as(4242, 4242, locks.path, STATUS_ON_I2C_1, {KeptLocks::I2C_GID});
  if (before.exit_code == SIM_CANNOT_CHANGE_USER) GTEST_SKIP() << "no right to run as another user";
  EXPECT_EQ(before.exit_code, 1);
  EXPECT_NE(before.err.find(": Permission denied (EACCES); the bus lock's semaphore belongs to uid 0, group 0, mode "
                            "0644"),
            std::string::npos)
      << before.err;
  EXPECT_TRUE(transfers(before).empty());

  ASSERT_EQ(run_sim_file(locks.path, STATUS_ON_I2C_1).exit_code, 0);
  struct stat st;
  ASSERT_EQ(stat(locks.files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_gid, KeptLocks::I2C_GID);
  SimRun after = run_sim_file_as(4242, 4242, locks.path, STATUS_ON_I2C_1, {KeptLocks::I2C_GID});
  EXPECT_EQ(after.exit_code, 0) << after.err;
}

// A lock file in the world-writable folder that a user outside the lock's
// group put there first could be held by that user for ever: it is not
// used, and the run says why and sends nothing.
TEST(BusLock, a_lock_file_a_stranger_made_is_refused_with_the_reason) {
  KeptLocks locks;
  int fd = open(locks.names.lock_file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fchown(fd, 4244, 4244), 0);
  close(fd);
  SimRun r = run_sim_file(locks.path, STATUS_ON_I2C_1);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tarnlet: " + locks.names.lock_file +
                       ": Operation not permitted (EPERM); the bus lock's file: not one a tarnlet run would make "
                       "(owner uid 4244, group 4244, mode 0644); remove it\n");
  EXPECT_TRUE(transfers(r).empty());
}

}  // namespace
