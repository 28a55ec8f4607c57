// Bus access: the device tree, the controller set-up, the transfer loops and
// the cross-process lock, seen from the simulated Pi.
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

long long count_sleeps(const SimRun &r, long long us) {
  auto s = sleeps(r);
  return std::count(s.begin(), s.end(), us);
}

TEST(Bus, device_tree_layouts_set_the_divider) {
  struct Case {
    const char *pi;
    json ranges;
    int div;
  };
  std::vector<Case> cases = {
      {"Pi 1", json::array({0x7e000000, 0x20000000, 0x02000000}), 1250},
      {"Pi 3", json::array({0x7e000000, 0x3f000000, 0x01000000, 0x40000000, 0x40000000, 0x1000}), 1250},
      {"Pi 4", json::array({0x7e000000, 0x0, 0xfe000000, 0x01800000}), 1562},
  };
  for (const Case &c : cases) {
    json world = traced_world();
    world["soc_ranges"] = c.ranges;
    SimRun r = run_sim(world, {"-board_info"});
    EXPECT_EQ(r.exit_code, 0) << c.pi << "\n" << r.out << r.err;
    auto t = transfers(r);
    ASSERT_EQ(t.size(), 2u) << c.pi;
    for (const auto &e : t) {
      EXPECT_EQ(e["div"], c.div) << c.pi;
      EXPECT_EQ(e["clkt"], 2500) << c.pi;
      EXPECT_EQ(e["gpio"], json::array({4, 4})) << c.pi;
    }
  }
}

TEST(Bus, unusable_device_trees_and_privileges_touch_no_register) {
  struct Case {
    const char *what;
    json change;
  };
  std::vector<Case> cases = {
      {"Pi 5", {{"soc_ranges", json::array({0x7c000000, 0x10, 0x7c000000, 0x04000000})}}},
      {"no ranges file", {{"soc_ranges", nullptr}}},
      {"range too short for BSC1", {{"soc_ranges", json::array({0x7e000000, 0x3f000000, 0x00800000})}}},
      {"not root", {{"root", false}}},
      {"no /dev/mem", {{"dev_mem", false}}},
  };
  for (const Case &c : cases) {
    json world = traced_world();
    world.update(c.change);
    SimRun r = run_sim(world, {"-board_info"});
    EXPECT_EQ(r.out, "Error: I2C init error\nError: Read Failed\n") << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_TRUE(transfers(r).empty()) << c.what;
    EXPECT_EQ(r.err, "") << c.what;  // no access outside a mapped window
    EXPECT_EQ(trace_lines(r), (std::vector<std::string>{"lock tries=1 taken", "unlock posted", "sleep 1000"}))
        << c.what;
  }
}

TEST(Bus, the_address_register_gets_the_low_eight_bits) {
  json world = traced_world();
  world["boards"] = json::array({board_at(0x41)});
  SimRun r = run_sim(world, {"-i2c_addr", "141", "-board_info"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const auto &t : transfers(r)) EXPECT_EQ(t["addr"], 0x41);
}

TEST(Bus, a_stalled_write_gives_up_after_5001_polls) {
  json world = traced_world();
  world["faults"] = json::array({{{"addr", 0}, {"dir", "write"}, {"effect", "stall"}}});
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out, "Error: Read Failed\n");  // a failed pointer write is silent
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(count_sleeps(r, 200), 5001);
  EXPECT_TRUE(trace_entries(r, "read").empty());
}

TEST(Bus, a_stalled_read_gives_up_after_2001_polls) {
  json world = traced_world();
  world["faults"] = json::array({{{"addr", 0}, {"dir", "read"}, {"effect", "stall"}}});
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out, "Error: I2C read error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(count_sleeps(r, 500), 2001);
}

TEST(Bus, a_clock_stretch_timeout_fails_the_transfer) {
  json world = traced_world();
  world["faults"] = json::array({{{"addr", 0}, {"dir", "read"}, {"effect", "clkt"}}});
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out, "Error: I2C read error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_LT(count_sleeps(r, 500), 2001);
}

TEST(Bus, a_write_that_is_not_acknowledged_never_counts_as_sent) {
  json world = traced_world();
  world["boards"] = json::array();  // nothing answers
  SimRun r = run_sim(world, {"-clear_errors"});
  EXPECT_EQ(r.out,
            "Clearing errors\n"
            "Error: I2C write error 1\nError: I2C write error 1\nError: I2C write error 1\n");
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

  pid_t holder = start_sim({"--realtime", world_path, "-clear_errors"}, dir + "/holder.out",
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
  // The holder frees the bus for a millisecond between its three writes; a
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

  if (!holder_done) waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_file(dir + "/holder.out"),
            "Clearing errors\n"
            "Error: I2C write error 1\nError: I2C write error 1\nError: I2C write error 1\n");
  // Only the holder's own releases raised the semaphore: it ends at 1.
  json after = json::parse(read_file(world_path));
  EXPECT_EQ(after["lock"]["count"], 1);
}

}  // namespace
