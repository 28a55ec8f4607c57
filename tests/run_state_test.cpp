// A run of the tool in a process that has run it before (the fuzzers, the
// unit tests) starts from the state of a fresh process: what a run says
// once, the next run says once again.
#include "bus/run_state.h"
#include "sim/sim.h"

#include "tests/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

size_t open_descriptors() {
  size_t n = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
  return n;
}

// Runs `tarnlet-sim WORLD args...` in this process, its standard output
// thrown away; its standard error.
std::string run_in_process(const std::string &world, const std::vector<std::string> &args) {
  const std::string err_path = world + ".stderr";
  std::vector<std::string> words = {"tarnlet-sim", world};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  int null = open("/dev/null", O_WRONLY);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(null, 1);
  dup2(err, 2);
  close(null);
  close(err);
  sim_main(int(words.size()), argv.data());
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  return read_file(err_path);
}

// Through the kernel's adapter, an RTC that fails says why once a run, and
// a kernel that drives the RTC is named once a run: a second run in the
// same process says it again, as a second process does.
TEST(RunState, a_second_run_in_one_process_says_once_again_what_the_first_said_once) {
  const json adapter = {{"bsc1_bound", true}, {"adapter", 1}};
  json stretched = traced_world();
  stretched["kernel"] = adapter;
  stretched["faults"] = json::array({{{"addr", 0x6F}, {"dir", "read"}, {"times", 0}, {"effect", "clkt"}}});
  json claimed = traced_world();
  claimed["kernel"] = adapter;
  claimed["kernel"]["rtc_claimed"] = true;
  const struct Case {
    const char *what;
    json world;
    const char *line;
  } cases[] = {
      {"an RTC read that times out", stretched,
       "tarnlet: RTC at 0x6f: Connection timed out (ETIMEDOUT) from /dev/i2c-1\n"},
      {"an RTC the kernel drives", claimed, "tarnlet: the kernel drives the RTC: use hwclock and rtcwake for it\n"},
  };
  for (const Case &c : cases) {
    const std::string world = make_temp_dir() + "/world.json";
    write_file(world, c.world.dump());
    const std::string first = run_in_process(world, {"-rtc_status"});
    const std::string second = run_in_process(world, {"-rtc_status"});
    const SimRun own = run_sim_file(world, {"-rtc_status"});
    EXPECT_NE(first.find(c.line), std::string::npos) << c.what << ":\n" << first;
    EXPECT_EQ(second, first) << c.what;
    EXPECT_EQ(own.err, first) << c.what;
  }
}

// The lock files a run opens stay open to its end (the platform does not
// close them); the reset closes them, so that runs in one process do not
// gather descriptors.
TEST(RunState, the_reset_closes_the_lock_files_the_last_run_kept_open) {
  const std::string world = make_temp_dir() + "/world.json";
  write_file(world, traced_world().dump());
  run_state_reset();
  const size_t before = open_descriptors();
  run_in_process(world, {"-status"});
  EXPECT_GE(run_state.locks.file, 0);
  EXPECT_GE(run_state.locks.hold_file, 0);
  EXPECT_EQ(open_descriptors(), before + 2);
  run_state_reset();
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(run_state.locks.file, -1);
  EXPECT_EQ(run_state.locks.hold_file, -1);
}

}  // namespace
