#include "tests/harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#ifndef TARNLET_SIM_PATH
#error "TARNLET_SIM_PATH must name the tarnlet-sim binary"
#endif

json traced_world() { return json{{"trace", json::array()}}; }

json nack(int addr, const std::string &dir, const std::vector<int> &prefix) {
  json fault = {{"addr", addr}, {"dir", dir}, {"effect", "nack"}};
  if (!prefix.empty()) fault["prefix"] = prefix;
  return fault;
}

SimRun refused_mapping_run() {
  json world = traced_world();
  world["dev_mem_strict"] = true;
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.out, "Error: I2C init error\nError: Read Failed\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(transfers(r).empty());
  return r;
}

namespace {

// The user the next runs take on in the child, or -1 to stay as we are.
long long child_uid = -1, child_gid = -1;
std::vector<gid_t> child_groups;  // its supplementary groups

// Every folder the tests made, removed when the test process ends (not when a
// forked child exits, which would pull them from under the parent).
struct TempDirs {
  pid_t owner = getpid();
  std::vector<std::string> paths;
  ~TempDirs() {
    if (getpid() != owner || std::getenv("TARNLET_KEEP_TEST_DIRS")) return;
    std::error_code ignored;
    for (const auto &p : paths) std::filesystem::remove_all(p, ignored);
  }
};
TempDirs temp_dirs;

}  // namespace

std::string sim_shell_command() {
  std::string command;
#ifdef TARNLET_TEST_EMULATOR
  command = TARNLET_TEST_EMULATOR " ";
#endif
  return command + "'" TARNLET_SIM_PATH "'";
}

std::string make_temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnlet-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  temp_dirs.paths.push_back(buf.data());
  return buf.data();
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string POWER_SETTINGS =
    "low_battery_volts=11.80\n"
    "battery_wake_volts=12.80\n"
    "solar_wake_volts=0\n"
    "board_address=00\n"
    "power_off_delay_seconds=60\n";

std::string settings_file(const std::string &text, const std::string &dir, const std::string &name) {
  std::string path = dir + "/" + name;
  write_file(path, text);
  chmod(path.c_str(), 0644);
  return path;
}

std::vector<std::string> exec_start_arguments(const std::string &unit_path) {
  std::string unit = read_file(unit_path);
  const std::string key = "\nExecStart=";
  size_t from = unit.find(key);
  EXPECT_NE(from, std::string::npos) << unit_path;
  if (from == std::string::npos) return {};
  from += key.size();
  std::istringstream words(unit.substr(from, unit.find('\n', from) - from));
  std::string binary;
  words >> binary;
  EXPECT_EQ(binary, "@CMAKE_INSTALL_FULL_SBINDIR@/tarnlet") << unit_path;
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  return args;
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

namespace {

// Whether a user who is neither owner nor in the group may run `path`: every
// folder above it searchable by others, the file readable and executable.
bool others_may_run(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) return false;
  for (std::filesystem::path dir = std::filesystem::path(path).parent_path(); !dir.empty();
       dir = dir.parent_path()) {
    if (stat(dir.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (dir == dir.root_path()) break;
  }
  return true;
}

// tarnlet-sim where another user can start it. A tree checked out under a
// private folder (mktemp -d makes it 0700) keeps others out of the build,
// so the runs as another user start a copy in a folder open to all.
std::string sim_path_for_others() {
  static std::string path;
  if (!path.empty()) return path;
  if (others_may_run(TARNLET_SIM_PATH)) return path = TARNLET_SIM_PATH;
  std::string dir = make_temp_dir();
  chmod(dir.c_str(), 0755);
  std::string copy = dir + "/tarnlet-sim";
  std::filesystem::copy_file(TARNLET_SIM_PATH, copy);
  chmod(copy.c_str(), 0755);
  return path = copy;
}

}  // namespace

pid_t start_sim(const std::vector<std::string> &args, const std::string &out_path,
                const std::string &err_path) {
  const std::string program = child_uid >= 0 ? sim_path_for_others() : std::string(TARNLET_SIM_PATH);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    if (child_uid >= 0 && (setgroups(child_groups.size(), child_groups.data()) != 0 || setgid(gid_t(child_gid)) != 0 ||
                           setuid(uid_t(child_uid)) != 0))
      _exit(SIM_CANNOT_CHANGE_USER);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<std::string> words;
#ifdef TARNLET_TEST_EMULATOR
    // A cross-built tarnlet-sim runs through the user-mode emulator.
    std::istringstream emulator(TARNLET_TEST_EMULATOR);
    for (std::string w; emulator >> w;) words.push_back(w);
#endif
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

SimRun run_sim_raw(const std::vector<std::string> &args, const std::string &world_path) {
  SimRun run;
  run.world_path = world_path;
  std::string out_path = world_path + ".stdout";
  std::string err_path = world_path + ".stderr";
  pid_t pid = start_sim(args, out_path, err_path);
  run.pid = pid;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  std::string text = read_file(world_path);
  run.world = json::parse(text, nullptr, false);
  if (run.world.is_discarded()) run.world = nullptr;
  return run;
}

SimRun run_sim_file(const std::string &world_path, const std::vector<std::string> &args,
                    bool realtime) {
  std::vector<std::string> argv;
  if (realtime) argv.push_back("--realtime");
  argv.push_back(world_path);
  argv.insert(argv.end(), args.begin(), args.end());
  return run_sim_raw(argv, world_path);
}

SimRun run_sim(const json &world, const std::vector<std::string> &args, bool realtime) {
  std::string path = make_temp_dir() + "/world.json";
  write_file(path, world.dump(2));
  return run_sim_file(path, args, realtime);
}

std::vector<json> trace_entries(const SimRun &run, const std::string &op) {
  std::vector<json> found;
  if (!run.world.is_object() || !run.world.contains("trace")) return found;
  for (const auto &e : run.world["trace"])
    if (e.value("pid", -1) == run.pid && (op.empty() || e.value("op", "") == op)) found.push_back(e);
  return found;
}

std::vector<json> transfers(const SimRun &run) {
  std::vector<json> found;
  for (const auto &e : trace_entries(run))
    if (e["op"] == "write" || e["op"] == "read") found.push_back(e);
  return found;
}

std::vector<std::vector<int>> writes_to(const SimRun &run, int addr) {
  std::vector<std::vector<int>> found;
  for (const auto &e : trace_entries(run, "write"))
    if (e["addr"] == addr) found.push_back(e["bytes"].get<std::vector<int>>());
  return found;
}

std::vector<long long> sleeps(const SimRun &run) {
  std::vector<long long> found;
  for (const auto &e : trace_entries(run, "sleep")) found.push_back(e["us"].get<long long>());
  return found;
}

std::vector<std::string> trace_lines(const SimRun &run) {
  std::vector<std::string> lines;
  char buf[64];
  for (const auto &e : trace_entries(run)) {
    std::string op = e.value("op", "");
    std::string line = op;
    if (op == "lock") {
      line += " tries=" + std::to_string(e["tries"].get<long long>());
      line += e["taken"].get<bool>() ? " taken" : " not-taken";
    } else if (op == "unlock") {
      line += e["posted"].get<bool>() ? " posted" : " not-posted";
    } else if (op == "sleep") {
      line += " " + std::to_string(e["us"].get<long long>());
    } else if (op == "write" || op == "read") {
      snprintf(buf, sizeof buf, " 0x%02x", e["addr"].get<int>());
      line += buf;
      if (op == "write") {
        for (int b : e["bytes"]) {
          snprintf(buf, sizeof buf, " %02x", b);
          line += buf;
        }
      } else {
        line += " n=" + std::to_string(e["bytes"].size());
      }
      line += " " + e["result"].get<std::string>();
    } else if (op == "shell") {
      line += " " + e["command"].get<std::string>() + " exit=" + std::to_string(e["exit"].get<int>());
    }
    lines.push_back(line);
  }
  return lines;
}

json board_at(int address, const std::string &mode) {
  return json{{"address", address}, {"mode", mode}};
}

std::vector<std::string> trace_lines_without_polls(const SimRun &run) {
  std::vector<std::string> lines;
  for (const auto &l : trace_lines(run))
    if (l != "sleep 200" && l != "sleep 500") lines.push_back(l);
  return lines;
}

BusLockCheck check_bus_lock(const json &trace) {
  struct Transaction {
    int pid;
    long long from, to;        // places in the trace
    long long from_us, to_us;  // the world's clock
    bool released;
  };
  BusLockCheck check;
  std::map<int, std::deque<json>> attempts;  // lock entries still waiting for their unlock
  std::map<int, std::pair<long long, long long>> last;  // place and time of each run's last entry
  std::vector<Transaction> txns;
  for (size_t i = 0; i < trace.size(); i++) {
    const json &e = trace[i];
    int pid = e.value("pid", -1);
    if (pid < 0) continue;
    last[pid] = {(long long)i, e["t_us"].get<long long>()};
    std::string op = e["op"];
    if (op == "lock") attempts[pid].push_back(e);
    if (op != "unlock" || attempts[pid].empty()) continue;
    json lock = attempts[pid].front();
    attempts[pid].pop_front();
    if (lock["taken"] == true)
      txns.push_back({pid, lock["taken_at"], (long long)i, lock["taken_us"], e["t_us"], true});
  }
  for (auto &[pid, left] : attempts)
    for (const json &lock : left)
      if (lock["taken"] == true)
        txns.push_back({pid, lock["taken_at"], last[pid].first, lock["taken_us"], last[pid].second, false});
  std::sort(txns.begin(), txns.end(), [](const Transaction &a, const Transaction &b) { return a.from < b.from; });
  check.runs = last.size();
  check.transactions = txns.size();
  auto fail = [&](const std::string &why) {
    if (check.fault.empty()) check.fault = why;
  };
  for (size_t k = 1; k < txns.size(); k++) {
    const Transaction &a = txns[k - 1], &b = txns[k];
    if (a.to >= b.from)
      fail("the transactions of pid " + std::to_string(a.pid) + " (entries " + std::to_string(a.from) + " to " +
           std::to_string(a.to) + ") and pid " + std::to_string(b.pid) + " (from entry " + std::to_string(b.from) +
           ") interleave");
    if (a.released && a.to_us > b.from_us)
      fail("pid " + std::to_string(b.pid) + " took the bus at " + std::to_string(b.from_us) + " us, before pid " +
           std::to_string(a.pid) + " let it go at " + std::to_string(a.to_us) + " us");
  }
  const json *previous = nullptr;
  for (size_t i = 0; i < trace.size(); i++) {
    const json &e = trace[i];
    if (e.value("pid", -1) < 0 || (e["op"] != "read" && e["op"] != "write")) continue;
    check.transfers++;
    int pid = e["pid"];
    auto in = std::upper_bound(txns.begin(), txns.end(), (long long)i,
                               [](long long at, const Transaction &t) { return at < t.from; });
    if (in == txns.begin() || (in - 1)->to < (long long)i)
      fail("transfer " + std::to_string(i) + " of pid " + std::to_string(pid) + " is outside every transaction");
    else if ((in - 1)->pid != pid)
      fail("transfer " + std::to_string(i) + " of pid " + std::to_string(pid) + " is inside a transaction of pid " +
           std::to_string((in - 1)->pid));
    if (previous && previous->contains("end_us") && (*previous)["end_us"] > e["t_us"])
      fail("transfer " + std::to_string(i) + " started before the one before it ended");
    previous = &e;
  }
  return check;
}

std::string trace_line(const json &entry) {
  SimRun one;
  one.pid = entry.value("pid", -1);
  one.world = {{"trace", json::array({entry})}};
  return trace_lines(one).front();
}

SimRun run_sim_file_as(unsigned uid, unsigned gid, const std::string &world_path,
                       const std::vector<std::string> &args, const std::vector<unsigned> &groups) {
  child_uid = uid;
  child_gid = gid;
  child_groups.assign(groups.begin(), groups.end());
  SimRun run = run_sim_file(world_path, args);
  child_uid = child_gid = -1;
  child_groups.clear();
  return run;
}

std::string generated_timer(const std::string &settings, const std::string &own_lines) {
  return "# Written at boot and at daemon-reload by tarnlet --schedule-units from\n"
         "# " + settings + ".\n"
         "[Unit]\n"
         "Description=Sleep on the power board's schedule\n"
         "Documentation=man:tarnlet(8)\n"
         "PartOf=tarnlet-schedule.target\n"
         "\n"
         "[Timer]\n"
         "Unit=tarnlet-schedule-sleep.service\n"
         "AccuracySec=1s\n" +
         own_lines +
         "# A sleep put off (min_up, a login session, a shutdown inhibitor) is\n"
         "# tried again.\n"
         "OnUnitInactiveSec=5min\n";
}
