// The reasons on standard error: one line for each cause that the bare line
// on standard output hides, and standard output exactly as without them.
#include "sim/sim.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace {

const std::string FIND_HINT = " (run tarnlet -i2c_find to look for the board)\n";

json faulted(const std::string &dir, const std::string &effect) {
  json world = traced_world();
  world["faults"] = json::array({{{"addr", 0}, {"dir", dir}, {"times", 0}, {"effect", effect}}});
  return world;
}

// The board's address, the kind of failure and the hint, once a failed
// transfer; a read whose pointer went out but whose data did not come back
// keeps its own line on standard output.
TEST(Diagnostics, a_board_that_does_not_answer_is_named_with_the_kind_of_failure) {
  struct Case {
    const char *dir, *effect;
    std::string out, err;
  };
  const Case cases[] = {
      {"write", "nack", "Error: Read Failed\n", "tarnlet: board at 0x00: no answer: NACK" + FIND_HINT},
      {"write", "clkt", "Error: Read Failed\n",
       "tarnlet: board at 0x00: no answer: clock-stretch timeout" + FIND_HINT},
      {"write", "stall", "Error: Read Failed\n", "tarnlet: board at 0x00: no answer: stall" + FIND_HINT},
      {"read", "nack", "Error: I2C read error\nError: Read Failed\n",
       "tarnlet: board at 0x00: no answer: NACK" + FIND_HINT},
      {"read", "stall", "Error: I2C read error\nError: Read Failed\n",
       "tarnlet: board at 0x00: no answer: stall" + FIND_HINT},
  };
  for (const Case &c : cases) {
    std::string what = std::string(c.dir) + " " + c.effect;
    SimRun r = run_sim(faulted(c.dir, c.effect), {"-board_info"});
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
  // Healthy: nothing at all.
  SimRun ok = run_sim(traced_world(), {"-board_info"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.err, "");
}

// A command of several transfers that meet the same failure (here the
// charger's two read-backs) shows each failure's line on standard output,
// and the cause once on standard error.
TEST(Diagnostics, a_command_of_many_transfers_says_the_cause_once) {
  json world = traced_world();
  world["faults"] = json::array({{{"addr", 0}, {"dir", "read"}, {"prefix", {0x40, 23}}, {"effect", "nack"}},
                                 {{"addr", 0}, {"dir", "read"}, {"prefix", {0x40, 56}}, {"effect", "nack"}}});
  SimRun r = run_sim(world, {"-charger_on", "14.4", "2.5"});
  EXPECT_EQ(r.out, "Error: I2C read error\nError: I2C read error\nFailed to enable battery charger\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "tarnlet: board at 0x00: no answer: NACK" + FIND_HINT);
}

// A scan probes 127 addresses in two modes: every probe fails the same way,
// standard output shows every failure's line, standard error the cause
// once. A scan that finds nothing on a healthy bus has nothing to explain.
TEST(Diagnostics, a_scan_says_a_cause_common_to_every_probe_once) {
  json world = traced_world();
  world["root"] = false;
  SimRun r = run_sim(world, {"-i2c_find"});
  std::string out;
  for (int i = 0; i < 2 * 127; i++) out += "Error: I2C init error\n";
  EXPECT_EQ(r.out, out + "ERROR: Device not found.\n");
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "tarnlet: /dev/mem: Permission denied (run tarnlet as root)\n");

  json empty = traced_world();
  empty["boards"] = json::array();
  SimRun none = run_sim(empty, {"-i2c_find"});
  EXPECT_EQ(none.out, "ERROR: Device not found.\n");
  EXPECT_EQ(none.err, "");
}

// The semaphore left taken by nobody alive: the timeout line on standard
// output, and on standard error who held the lock and how long it was tried.
TEST(Diagnostics, a_stuck_bus_lock_says_who_holds_it_and_how_long_it_was_tried) {
  json world = traced_world();
  world["lock"]["count"] = 0;
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out, "Error: I2C hardware timeout, semaphore sem_i2c_tarnlet is stuck\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "tarnlet: bus lock sem_i2c_tarnlet: taken, but by no running tarnlet (one that ended inside a "
            "transaction, or another program of that name); tried 1000 times over 999 ms; freed for the "
            "next run\n");
}

// The lock file held by a live tarnlet (here the test, in its place): the
// waiter names it by the pid written there, and leaves its lock alone.
TEST(Diagnostics, a_bus_lock_held_by_a_live_tarnlet_names_its_pid) {
  std::string world_path = make_temp_dir() + "/world.json";
  json world = traced_world();
  world["lock"]["count"] = 0;
  write_file(world_path, world.dump());
  int fd = open(sim_names(world_path).lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(pwrite(fd, "       4242\n", 12, 0), 12);
  SimRun r = run_sim_file(world_path, {"-board_info"});
  close(fd);
  EXPECT_EQ(r.out, "Error: I2C hardware timeout, semaphore sem_i2c_tarnlet is stuck\nError: Read Failed\n");
  EXPECT_EQ(r.err, "tarnlet: bus lock sem_i2c_tarnlet: held by tarnlet process 4242; tried 1000 times over 999 ms\n");
  EXPECT_EQ(r.world["lock"]["count"], 0);  // not freed under a live holder
}

// A kernel that refuses to map the pages its drivers claim: the boot option
// that allows it.
TEST(Diagnostics, a_mapping_the_kernel_refuses_names_iomem_relaxed) {
  SimRun r = refused_mapping_run();
  EXPECT_EQ(r.err,
            "tarnlet: /dev/mem: Operation not permitted (the kernel refuses to map registers that its "
            "drivers claim, the GPIO block among them: boot it with iomem=relaxed, or go through the "
            "kernel's I2C driver: dtparam=i2c_arm=on, then load i2c-dev)\n");
}

}  // namespace
