// Several runs on one simulated Pi at once: they share the board, the RTC,
// the clock and the bus lock, and the world's one trace shows that no two
// bus transactions overlapped.
#include "board/registers.h"
#include "sim/sim.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string LOCK_TIMEOUT = "Error: I2C hardware timeout, semaphore sem_i2c_tarnlet is stuck\n";

// Commands whose output does not depend on what the others do to the board:
// the writers set what the board already holds (the fan at 50%, no error
// flags), since a reader's pointer write that falls between a writer's
// command code and its guard bytes makes the simulated board drop that
// command. No command sets the clock, so that the trace's times only move
// forward.
const std::vector<std::vector<std::string>> MIX = {
    {"-board_info"},          {"-status"},          {"-battery_v"},
    {"-temp"},                {"-io_read_inputs"},  {"-i2c_find"},
    {"-read_wake_up_sources"}, {"-fan_speed", "50"}, {"-clear_errors"},
    {"-rtc_set_time_from_pi"},
};

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The value of the world's semaphore, or -1 when there is none.
int semaphore_value(const std::string &world_path) {
  sem_t *s = sem_open(sim_names(world_path).semaphore.c_str(), 0);
  if (s == SEM_FAILED) return -1;
  int v = -1;
  if (sem_getvalue(s, &v) != 0) v = -1;
  sem_close(s);
  return v;
}

// What one run of a batch did.
struct Ran {
  int exit_code;
  std::string out;
};

// Starts one run of each command on the world at once; what each did, in
// the commands' order, once all have ended.
std::vector<Ran> run_at_once(const std::string &path, const std::vector<std::vector<std::string>> &commands) {
  std::string dir = path.substr(0, path.rfind('/'));
  std::vector<pid_t> runs;
  for (size_t i = 0; i < commands.size(); i++) {
    std::vector<std::string> args = {path};
    args.insert(args.end(), commands[i].begin(), commands[i].end());
    std::string capture = dir + "/batch-" + std::to_string(i);
    runs.push_back(start_sim(args, capture + ".out", capture + ".err"));
  }
  std::vector<Ran> ran;
  for (size_t i = 0; i < runs.size(); i++) {
    int code = wait_exit(runs[i]);
    ran.push_back({code, read_file(dir + "/batch-" + std::to_string(i) + ".out")});
  }
  return ran;
}

TEST(Concurrency, eight_runs_at_a_time_share_the_bus_and_each_exits_as_it_would_alone) {
  const int LANES = 8, RUNS_PER_LANE = 10;
  const json world = traced_world();
  std::vector<SimRun> alone;
  for (const auto &command : MIX) {
    alone.push_back(run_sim(world, command));
    ASSERT_EQ(alone.back().err, "") << command[0];
  }

  // Eight lanes, each a process that starts its runs one after the other;
  // lane l's run k is command (l + k) of the mix.
  std::string dir = make_temp_dir();
  std::string path = dir + "/world.json";
  write_file(path, world.dump());
  auto name = [&](int lane, int k, const char *what) {
    return dir + "/" + std::to_string(lane) + "-" + std::to_string(k) + "." + what;
  };
  std::vector<pid_t> lanes;
  for (int lane = 0; lane < LANES; lane++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int k = 0; k < RUNS_PER_LANE; k++) {
        std::vector<std::string> args = {path};
        const auto &command = MIX[(lane + k) % MIX.size()];
        args.insert(args.end(), command.begin(), command.end());
        int code = wait_exit(start_sim(args, name(lane, k, "out"), name(lane, k, "err")));
        write_file(name(lane, k, "exit"), std::to_string(code));
      }
      _exit(0);
    }
    lanes.push_back(pid);
  }
  for (pid_t pid : lanes) EXPECT_EQ(wait_exit(pid), 0);

  for (int lane = 0; lane < LANES; lane++)
    for (int k = 0; k < RUNS_PER_LANE; k++) {
      size_t c = (lane + k) % MIX.size();
      std::string what = MIX[c][0] + " (lane " + std::to_string(lane) + ", run " + std::to_string(k) + ")";
      EXPECT_EQ(read_file(name(lane, k, "out")), alone[c].out) << what;
      EXPECT_EQ(read_file(name(lane, k, "exit")), std::to_string(alone[c].exit_code)) << what;
      EXPECT_EQ(read_file(name(lane, k, "err")), "") << what;
    }

  json after = json::parse(read_file(path));
  EXPECT_EQ(after["lock"]["count"], 1);
  BusLockCheck check = check_bus_lock(after["trace"]);
  EXPECT_EQ(check.fault, "");
  EXPECT_EQ(check.runs, size_t(LANES * RUNS_PER_LANE));
  size_t lock_waits = 0;
  for (const json &e : after["trace"])
    if (e["op"] == "lock" && e["tries"] > 1) lock_waits++;
  EXPECT_GT(lock_waits, 0u) << "no run ever waited for another";
  printf("figures: concurrency: %d processes at a time, %zu runs, %zu transactions (%zu waited for the bus), "
         "%zu transfers, %s\n",
         LANES, check.runs, check.transactions, lock_waits, check.transfers,
         check.fault.empty() ? "none overlapped" : "AN OVERLAP");
}

// Starts `-clear_errors` in real time on a world whose command write stalls,
// and kills it once it polls inside that transaction; its pid, or -1 when
// it never got there.
pid_t kill_inside_a_transaction(const std::string &path) {
  std::string dir = path.substr(0, path.rfind('/'));
  pid_t run = start_sim({"--realtime", path, "-clear_errors"}, dir + "/killed.out", dir + "/killed.err");
  // Inside: it holds the semaphore, and more polls of a write have reached
  // the world's trace log than the signature read's pointer write, which
  // goes through first, ever takes.
  std::string log = sim_names(path).trace_file;
  auto polls = [&] {
    std::string text = read_file(log);
    size_t n = 0;
    for (size_t at = text.find("\"us\":200"); at != std::string::npos; at = text.find("\"us\":200", at + 1)) n++;
    return n;
  };
  bool inside = false;
  for (int i = 0; i < 1000 && !inside; i++) {
    usleep(2000);
    inside = semaphore_value(path) == 0 && polls() >= 20;
  }
  kill(run, SIGKILL);
  return wait_exit(run) == 128 + SIGKILL && inside ? run : -1;
}

const json STALLED_COMMAND = json::array({{{"addr", 0}, {"dir", "write"}, {"prefix", {REG_COMMAND}}, {"effect", "stall"}}});

// A run killed while it holds the bus (its first write stalls, and it polls
// in real time) leaves the semaphore taken: the next run times out once and
// frees it, the one after that works, and the trace shows the dead run's
// transaction alone on the bus.
TEST(Concurrency, a_run_killed_inside_a_transaction_leaves_the_bus_stuck_for_the_next_run_only) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/world.json";
  json world = traced_world();
  world["faults"] = STALLED_COMMAND;
  write_file(path, world.dump());

  pid_t killed = kill_inside_a_transaction(path);
  ASSERT_GT(killed, 0) << "the run never got inside its transaction";

  SimRun next = run_sim_file(path, {"-board_info"});
  EXPECT_EQ(next.out, LOCK_TIMEOUT + "Error: Read Failed\n");
  EXPECT_EQ(next.exit_code, 1);
  auto lines = trace_lines(next);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "lock tries=1000 not-taken");
  EXPECT_EQ(lines[lines.size() - 2], "unlock posted");
  EXPECT_TRUE(transfers(next).empty());

  SimRun after = run_sim_file(path, {"-board_info"});
  EXPECT_EQ(after.exit_code, 0) << after.out;
  EXPECT_EQ(after.out.rfind("F/W Rev \t2.3\n", 0), 0u) << after.out;
  EXPECT_EQ(trace_lines(after).front(), "lock tries=1 taken");
  EXPECT_EQ(after.world["lock"]["count"], 1);

  const json &trace = after.world["trace"];
  std::vector<json> dead;
  for (const json &e : trace)
    if (e["pid"] == killed) dead.push_back(e);
  // Its signature read went through; the transaction of the command write
  // that stalled is never closed.
  size_t last_lock = 0;
  for (size_t i = 0; i < dead.size(); i++)
    if (dead[i]["op"] == "lock") last_lock = i;
  ASSERT_GE(dead.size(), last_lock + 2);
  EXPECT_EQ(dead[last_lock]["taken"], true);
  EXPECT_EQ(dead[last_lock + 1]["op"], "write");
  EXPECT_EQ(dead[last_lock + 1]["bytes"], json::array({REG_COMMAND, CMD_CLEAR_ERRORS}));
  EXPECT_EQ(dead[last_lock + 1]["result"], "stall");  // the controller still held it when the Pi's runs were over
  for (size_t i = last_lock; i < dead.size(); i++) EXPECT_NE(dead[i]["op"], "unlock");
  BusLockCheck check = check_bus_lock(trace);
  EXPECT_EQ(check.fault, "");
  EXPECT_EQ(check.runs, 3u);
  EXPECT_EQ(check.transactions, 3u);  // the dead run's two and the last run's
}

// Setting the RTC stops its oscillator until the chip confirms the stop; a
// second set that restarts it meanwhile, or a copy that reads it stopped,
// would fail. Runs take turns at the RTC, so every one of them succeeds.
TEST(Concurrency, clock_sets_and_copies_at_once_all_succeed) {
  const int ROUNDS = 5;
  const std::vector<std::vector<std::string>> commands = {
      {"-rtc_set_time_from_pi"}, {"-rtc_set_time_from_pi"}, {"-rtc_copy_time_to_pi"}};
  const std::vector<std::string> said = {"RTC time updated\n", "RTC time updated\n",
                                         "System time updated from RTC\n"};
  for (int round = 0; round < ROUNDS; round++) {
    std::string path = make_temp_dir() + "/world.json";
    json world = traced_world();
    world["rtc"] = {{"stop_us", 1000}};  // as a real chip takes to stop
    write_file(path, world.dump());
    std::vector<Ran> ran = run_at_once(path, commands);
    for (size_t i = 0; i < ran.size(); i++) {
      std::string what = commands[i][0] + " (round " + std::to_string(round) + ")";
      EXPECT_EQ(ran[i].exit_code, 0) << what;
      EXPECT_EQ(ran[i].out, said[i]) << what;
    }
  }
}

// Commands from runs at once, each on registers of its own: without taking
// turns, one command's parameter or code could be run by the other's guard
// bytes, or two changes to one register could lose one. Each round the
// board ends as the same commands one after the other leave it.
TEST(Concurrency, commands_from_runs_at_once_each_take_effect_with_their_own_values) {
  const int ROUNDS = 4;
  const std::vector<std::vector<std::string>> commands = {
      {"-fan_speed", "100"},        {"-io_out", "1", "1"}, {"-io_out", "2", "1"},
      {"-io_set_direction", "3", "0"}, {"-charger_off"},     {"-set_wake_up_sources", "5.5", "12.5", "0"},
  };
  // The board without its command registers (65 to 71), which keep
  // whichever command came last.
  auto settled = [](json board) {
    for (int reg = REG_GUARD_1; reg <= REG_COMMAND; reg++) board["registers"][reg] = nullptr;
    return board;
  };
  const json world = traced_world();
  std::string one_by_one = make_temp_dir() + "/world.json";
  write_file(one_by_one, world.dump());
  std::vector<SimRun> alone;
  for (const auto &command : commands) alone.push_back(run_sim_file(one_by_one, command));
  const json expected = settled(alone.back().world["boards"][0]);
  for (const SimRun &r : alone) ASSERT_EQ(r.exit_code, 0) << r.out;

  for (int round = 0; round < ROUNDS; round++) {
    std::string path = make_temp_dir() + "/world.json";
    write_file(path, world.dump());
    std::vector<Ran> ran = run_at_once(path, commands);
    for (size_t i = 0; i < ran.size(); i++) {
      std::string what = commands[i][0] + " (round " + std::to_string(round) + ")";
      EXPECT_EQ(ran[i].exit_code, 0) << what;
      EXPECT_EQ(ran[i].out, alone[i].out) << what;
    }
    json after = json::parse(read_file(path));
    EXPECT_EQ(settled(after["boards"][0]), expected) << "round " << round;
    EXPECT_EQ(check_bus_lock(after["trace"]).fault, "") << "round " << round;
  }
}

// ---- a firmware update holds the board ----

// A firmware of `records` records, headers 0x10 0 0, 0x10 0 1, ..., each
// page unlike the others.
std::string firmware_of(int records, json *pages) {
  std::string bytes;
  *pages = json::object();
  for (int k = 0; k < records; k++) {
    char key[16], hex[3];
    snprintf(key, sizeof key, "1000%02x", k & 0xFF);
    std::string page;
    bytes += {char(0x10), char(0), char(k)};
    for (int i = 0; i < 64; i++) {
      int b = (k * 17 + i * 3 + 1) & 0xFF;
      bytes.push_back(char(b));
      snprintf(hex, sizeof hex, "%02x", b);
      page += hex;
    }
    (*pages)[key] = page;
  }
  std::string path = make_temp_dir() + "/fw.bin";
  write_file(path, bytes);
  return path;
}

// Starts -fw_update in real time on the world; its pid once the board is in
// its bootloader and the first page is written (-1 if it never got there).
pid_t start_update(const std::string &path, const std::string &firmware) {
  std::string dir = path.substr(0, path.rfind('/'));
  pid_t update = start_sim({"--realtime", path, "-fw_update", firmware}, dir + "/update.out", dir + "/update.err");
  const std::string first_page = "\"bytes\":[" + std::to_string(BL_REG_CONTROL) + "," + std::to_string(BL_WRITE_PAGE) + "]";
  for (int i = 0; i < 2000; i++) {
    if (read_file(sim_names(path).trace_file).find(first_page) != std::string::npos) return update;
    if (waitpid(update, nullptr, WNOHANG) == update) return -1;
    usleep(1000);
  }
  return -1;
}

const std::string IN_PROGRESS = "firmware update in progress";

// The shipped timers' --nut and --metrics during an update: each would
// send the board's read pointer [0x40, 0x00], which the bootloader takes as
// page data. They wait their 2 s, fail with the reason and send nothing;
// the update verifies every page.
TEST(Concurrency, runs_during_a_firmware_update_fail_without_a_transfer_and_the_update_verifies) {
#ifdef TARNLET_TEST_EMULATOR
  // Under qemu-user the seventeen runs one after another outlast the
  // real-time update, and the later ones find it finished.
  GTEST_SKIP() << "the runs under the emulator outlast the update";
#endif
  const int RECORDS = 16;
  std::string path = make_temp_dir() + "/world.json";
  std::string dir = path.substr(0, path.rfind('/'));
  json pages;
  std::string firmware = firmware_of(RECORDS, &pages);
  json world = traced_world();
  world["boards"] = json::array({{{"address", 0}, {"fw_rev_after_update", 0x24}}});
  write_file(path, world.dump());

  pid_t update = start_update(path, firmware);
  ASSERT_GT(update, 0) << read_file(dir + "/update.out");
  std::vector<SimRun> during;
  const std::string settings = TARNLET_SOURCE_DIR "/settings/tarnlet.conf";  // the shipped settings
  for (int k = 0; k < 12; k++)
    during.push_back(run_sim_file(path, k % 2 ? std::vector<std::string>{"--metrics"}
                                              : std::vector<std::string>{"--nut-config", settings, "--nut"}));
  // A reading, a control, the scan (whose exit status is otherwise the
  // address found), the clock, and a second update.
  for (const std::vector<std::string> &other :
       {std::vector<std::string>{"-status"}, {"-fan_speed", "75"}, {"-i2c_find"}, {"-rtc_copy_time_to_pi"},
        {"-fw_update", firmware}})
    during.push_back(run_sim_file(path, other));
  EXPECT_EQ(wait_exit(update), 0);
  // The second update never touched the board: no advice for one gone astray.
  EXPECT_EQ(during.back().out, "Starting F/W Update.\nError : Failed to Update firmware\n");
  // Only the warning of an update at address 0, that its page writes are
  // general calls.
  const std::string err = read_file(dir + "/update.err");
  EXPECT_EQ(err.rfind("tarnlet: -fw_update at address 0x00: ", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  std::string out = read_file(dir + "/update.out");
  EXPECT_NE(out.find("100%\nFirmware update complete.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Found device, f/w rev = 2.4\n"), std::string::npos) << out;
  json after = json::parse(read_file(path));
  EXPECT_EQ(after["boards"][0]["pages"], pages);
  EXPECT_EQ(after["boards"][0]["mode"], "application");

  for (const SimRun &r : during) {
    std::string what = "run " + std::to_string(r.pid);
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_NE(r.err.find("tarnlet: bus lock sem_i2c_tarnlet: " + IN_PROGRESS + " (tarnlet process " +
                         std::to_string(update) + " has the board in its bootloader; try again when -fw_update "
                         "has finished)\n"),
              std::string::npos)
        << what << ": " << r.err;
    // Neither a transfer nor the bus lock: only the waits for the update.
    for (const json &e : trace_entries(r)) EXPECT_EQ(e["op"], "sleep") << what << ": " << e.dump();
  }
  EXPECT_EQ(check_bus_lock(after["trace"]).fault, "");
}

// A killed run leaves its world's live state, for the next run on that
// world to find; once the world file is gone, the next run on any world
// removes it: the state file, its trace log, the semaphore and the lock
// file. A run that ends removes what it made.
TEST(Concurrency, a_killed_runs_live_state_goes_with_the_next_run_once_its_world_is_gone) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/world.json", other = dir + "/other.json";
  json world = traced_world();
  world["faults"] = STALLED_COMMAND;
  write_file(path, world.dump());
  write_file(other, traced_world().dump());
  ASSERT_GT(kill_inside_a_transaction(path), 0) << "the run never got inside its transaction";
  const SimNames names = sim_names(path);
  const std::string semaphore = "/dev/shm/sem." + names.semaphore.substr(1);
  auto left = [&] {
    std::string files;
    for (const std::string &f : {names.live_file, names.trace_file, semaphore, names.lock_file})
      if (access(f.c_str(), F_OK) == 0) files += f + "\n";
    return files;
  };
  const std::string all = names.live_file + "\n" + names.trace_file + "\n" + semaphore + "\n" + names.lock_file + "\n";
  ASSERT_EQ(left(), all);

  SimRun beside = run_sim_file(other, {"-board_info"});
  EXPECT_EQ(beside.exit_code, 0) << beside.out;
  EXPECT_EQ(left(), all) << "the world is still there";
  EXPECT_NE(access(sim_names(other).live_file.c_str(), F_OK), 0);
  EXPECT_NE(access(sim_names(other).trace_file.c_str(), F_OK), 0);

  ASSERT_EQ(unlink(path.c_str()), 0);
  SimRun after = run_sim_file(other, {"-board_info"});
  EXPECT_EQ(after.exit_code, 0) << after.out;
  EXPECT_EQ(left(), "");
}

// The hold is a lock the kernel drops with its holder: an update killed in
// the middle leaves the board in its bootloader, not the board held.
TEST(Concurrency, an_update_killed_in_the_middle_leaves_no_hold_behind) {
  std::string path = make_temp_dir() + "/world.json";
  json pages;
  std::string firmware = firmware_of(16, &pages);
  json world = traced_world();
  world["boards"] = json::array({{{"address", 0}}});
  write_file(path, world.dump());
  pid_t update = start_update(path, firmware);
  ASSERT_GT(update, 0);
  kill(update, SIGKILL);
  EXPECT_EQ(wait_exit(update), 128 + SIGKILL);

  SimRun next = run_sim_file(path, {"-i2c_find"});
  EXPECT_EQ(next.err.find(IN_PROGRESS), std::string::npos) << next.err;
  EXPECT_FALSE(transfers(next).empty());
  SimRun again = run_sim_file(path, {"-fw_update", firmware});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(again.world["boards"][0]["pages"], pages);
}

// Once no run is live, a world file written anew is the world again, even
// where a killed run left its live state behind.
TEST(Concurrency, a_world_written_after_a_killed_run_starts_afresh) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/world.json";
  json world = traced_world();
  world["faults"] = STALLED_COMMAND;
  write_file(path, world.dump());
  ASSERT_GT(kill_inside_a_transaction(path), 0) << "the run never got inside its transaction";

  json fresh = traced_world();
  fresh["boards"] = json::array({{{"address", 0}, {"registers", {0x3D, 0xC2, 0x11, 0x21, 3, 4, 1, 0x24}}}});
  write_file(path, fresh.dump());
  SimRun r = run_sim_file(path, {"-board_info"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("F/W Rev \t2.4\n", 0), 0u) << r.out;
  EXPECT_EQ(trace_lines(r).front(), "lock tries=1 taken");
  EXPECT_EQ(r.world["trace"].size(), trace_entries(r).size());  // the killed run's entries went with its state
}

}  // namespace
