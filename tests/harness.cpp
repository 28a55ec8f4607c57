#include "tests/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef TARNLET_SIM_PATH
#error "TARNLET_SIM_PATH must name the tarnlet-sim binary"
#endif

json traced_world() { return json{{"trace", json::array()}}; }

std::string make_temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarnlet-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

SimRun run_sim_raw(const std::vector<std::string> &args, const std::string &world_path) {
  SimRun run;
  run.world_path = world_path;
  std::string out_path = world_path + ".stdout";
  std::string err_path = world_path + ".stderr";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<std::string> words;
#ifdef TARNLET_TEST_EMULATOR
    // A cross-built tarnlet-sim runs through the user-mode emulator.
    std::istringstream emulator(TARNLET_TEST_EMULATOR);
    for (std::string w; emulator >> w;) words.push_back(w);
#endif
    words.push_back(TARNLET_SIM_PATH);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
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
    if (op.empty() || e.value("op", "") == op) found.push_back(e);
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
