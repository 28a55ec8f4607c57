// The system-call filter of each unit against the calls its programs really
// make: every program a unit starts (ExecCondition=, ExecStart=) runs on the
// simulated Pi as the unit would run it, traced (strace natively; the cross
// builds' binaries under qemu-user's -strace), and every call it made must
// lie inside the unit's SystemCallFilter= as systemd-analyze syscall-filter
// expands its sets, minus its ~ lines. A call outside it is a program that
// the unit's own sandbox kills or refuses on the Pi. The MQTT bridge, which
// runs until stopped, runs here for one reading (--once) against Debian's
// Mosquitto on loopback.
#include "tests/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <map>
#include <thread>
#include <regex>
#include <set>
#include <sstream>

namespace {

const std::string SOURCE = TARNLET_SOURCE_DIR;

bool have(const char *program) {
  return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output_of(const std::string &command) {
  std::string said;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return said;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) said.append(buf, n);
  pclose(p);
  return said;
}

// The calls of a set as systemd names them, its nested sets expanded.
void expand(const std::string &name, std::set<std::string> *calls, std::set<std::string> *seen) {
  if (name.empty() || name[0] != '@') {
    calls->insert(name);
    return;
  }
  if (!seen->insert(name).second) return;
  std::istringstream lines(output_of("systemd-analyze syscall-filter '" + name + "' 2>/dev/null"));
  bool any = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("    ", 0) != 0) continue;
    std::string word = line.substr(4);
    if (word.empty() || word[0] == '#' || word[0] == ' ') continue;
    any = true;
    expand(word, calls, seen);
  }
  EXPECT_TRUE(any) << "systemd-analyze knows no set " << name;
}

// What a unit's SystemCallFilter= lines let through: the first list (an
// allow list here), with the calls systemd always allows when it allow-lists
// (@default), then each later list added, or taken away where it begins
// with ~.
std::set<std::string> allowed_calls(const std::string &unit_text, std::string *lines_seen) {
  std::set<std::string> allowed;
  std::istringstream lines(unit_text);
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    const std::string key = "SystemCallFilter=";
    if (line.rfind(key, 0) != 0) continue;
    *lines_seen += line + "\n";
    std::string value = line.substr(key.size());
    const bool deny = !value.empty() && value[0] == '~';
    if (deny) value = value.substr(1);
    EXPECT_FALSE(first && deny) << "a filter that starts as a deny list: " << line;
    // Each line's sets expanded in full: a set nested in an earlier line's
    // (@resources in @system-service) is taken away all the same.
    std::set<std::string> calls, seen;
    std::istringstream words(value);
    for (std::string w; words >> w;) expand(w, &calls, &seen);
    if (first) expand("@default", &calls, &seen);
    first = false;
    for (const std::string &c : calls) {
      if (deny)
        allowed.erase(c);
      else
        allowed.insert(c);
    }
  }
  return allowed;
}

// The command lines of ExecCondition= and ExecStart=.
std::vector<std::string> started(const std::string &unit_text) {
  std::vector<std::string> commands;
  std::istringstream lines(unit_text);
  for (std::string line; std::getline(lines, line);)
    for (const char *key : {"ExecCondition=", "ExecStart="})
      if (line.rfind(key, 0) == 0) commands.push_back(line.substr(strlen(key)));
  return commands;
}

std::string substitute(std::string text, const std::map<std::string, std::string> &names) {
  for (const auto &[from, to] : names) text = std::regex_replace(text, std::regex(from), to);
  return text;
}

// The calls newer than qemu 7.2's -strace (the 64-bit time calls of 32-bit
// ARM among them), which it prints as "Unknown syscall N": their numbers on
// the architecture the test runs on.
std::string name_of_number(long n) {
  const std::pair<long, const char *> calls[] = {
#ifdef SYS_rseq
      {SYS_rseq, "rseq"},
#endif
#ifdef SYS_clone3
      {SYS_clone3, "clone3"},
#endif
#ifdef SYS_close_range
      {SYS_close_range, "close_range"},
#endif
#ifdef SYS_openat2
      {SYS_openat2, "openat2"},
#endif
#ifdef SYS_faccessat2
      {SYS_faccessat2, "faccessat2"},
#endif
#ifdef SYS_epoll_pwait2
      {SYS_epoll_pwait2, "epoll_pwait2"},
#endif
#ifdef SYS_clock_gettime64
      {SYS_clock_gettime64, "clock_gettime64"},
#endif
#ifdef SYS_clock_settime64
      {SYS_clock_settime64, "clock_settime64"},
#endif
#ifdef SYS_clock_adjtime64
      {SYS_clock_adjtime64, "clock_adjtime64"},
#endif
#ifdef SYS_clock_getres_time64
      {SYS_clock_getres_time64, "clock_getres_time64"},
#endif
#ifdef SYS_clock_nanosleep_time64
      {SYS_clock_nanosleep_time64, "clock_nanosleep_time64"},
#endif
#ifdef SYS_futex_time64
      {SYS_futex_time64, "futex_time64"},
#endif
#ifdef SYS_ppoll_time64
      {SYS_ppoll_time64, "ppoll_time64"},
#endif
#ifdef SYS_pselect6_time64
      {SYS_pselect6_time64, "pselect6_time64"},
#endif
#ifdef SYS_utimensat_time64
      {SYS_utimensat_time64, "utimensat_time64"},
#endif
#ifdef SYS_semtimedop_time64
      {SYS_semtimedop_time64, "semtimedop_time64"},
#endif
#ifdef SYS_rt_sigtimedwait_time64
      {SYS_rt_sigtimedwait_time64, "rt_sigtimedwait_time64"},
#endif
#ifdef SYS_recvmmsg_time64
      {SYS_recvmmsg_time64, "recvmmsg_time64"},
#endif
#ifdef SYS_timerfd_settime64
      {SYS_timerfd_settime64, "timerfd_settime64"},
#endif
#ifdef SYS_timerfd_gettime64
      {SYS_timerfd_gettime64, "timerfd_gettime64"},
#endif
#ifdef SYS_timer_settime64
      {SYS_timer_settime64, "timer_settime64"},
#endif
#ifdef SYS_timer_gettime64
      {SYS_timer_gettime64, "timer_gettime64"},
#endif
      {-1, ""},
  };
  for (const auto &[number, name] : calls)
    if (number == n) return name;
  return "";
}

// The names of the calls in a trace: strace -f's "PID name(" lines, or
// qemu's the same way.
void calls_of_trace(const std::string &path, std::set<std::string> *calls) {
  std::ifstream in(path);
  static const std::regex call("^\\d+ +([a-z_0-9]+)\\(");
  static const std::regex unknown("^\\d+ +Unknown syscall (\\d+)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, call)) calls->insert(m[1]);
    if (!std::regex_search(line, m, unknown)) continue;
    const std::string name = name_of_number(std::stol(m[1]));
    EXPECT_NE(name, "") << path << ": " << line;
    if (!name.empty()) calls->insert(name);
  }
}

// The simulated Pi of a unit's run: a healthy board, a schedule with a wake
// and a sleep, the settings beside it, the tool behind its installed name.
struct Pi {
  std::string dir = make_temp_dir();
  std::string traces = dir + "/traces";
  std::string settings = settings_file(POWER_SETTINGS + "wake_at=*-*-* 06:00\nsleep_at=*-*-* 20:00\n", dir);
  std::string world = dir + "/world.json";

  Pi() {
    EXPECT_EQ(mkdir(traces.c_str(), 0755), 0);
    json w = traced_world();
    w["clock"] = {{"unix_us", 1767225600LL * 1000000}, {"tz", "Europe/Berlin"}};
    write_file(world, w.dump());
    // A program the units start, as installed here: `command`, traced where
    // the emulator runs it (natively strace -f follows it from the start).
    auto install_traced = [&](const std::string &name, const std::string &command) {
      std::string text = "#!/bin/sh\nexec ";
#ifdef TARNLET_TEST_EMULATOR
      text += TARNLET_TEST_EMULATOR " -strace -D '" + traces + "/qemu.%d' ";
#endif
      write_file(dir + "/" + name, text + command + "\n");
      chmod((dir + "/" + name).c_str(), 0755);
    };
    // The installed tool: tarnlet-sim on this world.
    install_traced("tarnlet", "'" TARNLET_SIM_PATH "' '" + world + "' --nut-config '" + settings + "' \"$@\"");
    // The NUT state's script as installed, its state under this folder.
    write_file(dir + "/tarnlet-nut-state",
               substitute(read_file(SOURCE + "/systemd/tarnlet-nut-state.in"),
                          {{"@CMAKE_INSTALL_FULL_SBINDIR@", dir},
                           {"@TARNLET_NUT_STATE_FILE@", dir + "/tarnlet.state"},
                           {"@TARNLET_NUT_STATE_GRACE_RUNS@", TARNLET_NUT_STATE_GRACE_RUNS},
                           {"@TARNLET_NUT_STATE_GRACE_SECONDS@", TARNLET_NUT_STATE_GRACE_SECONDS}}));
    chmod((dir + "/tarnlet-nut-state").c_str(), 0755);
    // The condition's program is the real one (it only asks the kernel).
    install_traced("tarnlet-clock-synced", "'" TARNLET_CLOCK_SYNCED_PATH "'");
#ifdef TARNLET_MQTT_SIM_PATH
    // The bridge: its own code on this world, one reading published.
    install_traced("tarnlet-mqtt",
                   "'" TARNLET_MQTT_SIM_PATH "' '" + world + "' --config '" + settings + "' --once \"$@\"");
#endif
  }

  // The command line as the unit runs it here, in `group` where it is set
  // (the unit's Group=, taken before the trace starts), and the calls it made.
  int run(std::string command, std::set<std::string> *calls, const std::string &group = "") {
    command = substitute(command, {{"@CMAKE_INSTALL_FULL_SBINDIR@", dir},
                                   {"@CMAKE_INSTALL_FULL_LIBEXECDIR@/tarnlet", dir},
                                   {"/var/lib/prometheus/node-exporter", dir}});
    EXPECT_EQ(command.find('@'), std::string::npos) << "a name the test does not know: " << command;
    system(("rm -f '" + traces + "'/*").c_str());
    const std::string in_group = group.empty() ? "" : "setpriv --regid=" + group + " --clear-groups -- ";
#ifdef TARNLET_TEST_EMULATOR
    int status = system((in_group + command + " >/dev/null 2>&1").c_str());
#else
    int status =
        system((in_group + "strace -f -qq -o '" + traces + "/strace' -- " + command + " >/dev/null 2>&1").c_str());
#endif
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir(traces.c_str()), closedir);
    int count = 0;
    for (dirent *e; d && (e = readdir(d.get()));) {
      if (e->d_name[0] == '.') continue;
      calls_of_trace(traces + "/" + e->d_name, calls);
      count++;
    }
    EXPECT_GT(count, 0) << command << ": no trace";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Debian's Mosquitto on a free port of 127.0.0.1, for the bridge's reading;
// stopped with the test.
struct Broker {
  pid_t pid = -1;
  int port = 0;
  std::string dir = make_temp_dir();

  bool start() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0)
      return false;
    port = ntohs(a.sin_port);
    close(fd);
    // As root mosquitto would run as its own user otherwise.
    write_file(dir + "/mosquitto.conf", "user root\npersistence false\nallow_anonymous true\nlistener " +
                                            std::to_string(port) + " 127.0.0.1\n");
    pid = fork();
    if (pid == 0) {
      freopen("/dev/null", "w", stderr);
      execlp("mosquitto", "mosquitto", "-c", (dir + "/mosquitto.conf").c_str(), (char *)nullptr);
      _exit(127);
    }
    // Up once it takes a connection (a second or so at most).
    for (int k = 0; k < 500; k++) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      a.sin_port = htons(uint16_t(port));
      bool up = connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
      close(c);
      if (up) return true;
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  ~Broker() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(UnitSandbox, every_system_call_of_each_units_programs_is_inside_its_filter) {
#ifdef TARNLET_INSTRUMENTED
  // The sanitizers' runtimes make calls of their own, and LeakSanitizer
  // cannot run under ptrace: the filters are for the programs as shipped.
  GTEST_SKIP() << "an instrumented build: its programs' calls are not those of the shipped ones";
#endif
  if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd)";
#ifndef TARNLET_TEST_EMULATOR
  if (!have("strace")) GTEST_SKIP() << "strace is not installed";
#endif
  std::unique_ptr<DIR, int (*)(DIR *)> d(opendir((SOURCE + "/systemd").c_str()), closedir);
  ASSERT_TRUE(d);
  std::vector<std::string> units;
  for (dirent *e; (e = readdir(d.get()));) {
    std::string name = e->d_name;
#ifndef TARNLET_MQTT_SIM_PATH
    if (name == "tarnlet-mqtt.service.in") continue;  // a build without libmosquitto
#endif
    if (name.size() > 11 && name.compare(name.size() - 11, 11, ".service.in") == 0) units.push_back(name);
  }
  std::sort(units.begin(), units.end());
#ifdef TARNLET_MQTT_SIM_PATH
  EXPECT_EQ(units.size(), 6u);
#else
  EXPECT_EQ(units.size(), 5u);
#endif
  Broker broker;
  for (const std::string &unit : units) {
    const std::string text = read_file(SOURCE + "/systemd/" + unit);
    std::string filter;
    const std::set<std::string> allowed = allowed_calls(text, &filter);
    ASSERT_FALSE(allowed.empty()) << unit << ": no SystemCallFilter=";
    Pi pi;
    if (unit == "tarnlet-mqtt.service.in") {
      if (!have("mosquitto")) {
        printf("figures: %s: not traced: mosquitto is not installed\n", unit.c_str());
        continue;
      }
      ASSERT_TRUE(broker.pid > 0 || broker.start()) << "mosquitto did not start";
      write_file(pi.settings, read_file(pi.settings) + "mqtt_host=127.0.0.1\nmqtt_port=" +
                                  std::to_string(broker.port) + "\nmqtt_topic_prefix=tarnlet/sandbox\n");
    }
    // The unit's group, where this machine has it: the lock files are made
    // in it, as on the Pi. A test that is not root and not of the group
    // cannot run the unit's programs as the unit does.
    std::string group;
    std::smatch m;
    if (std::regex_search(text, m, std::regex("\nGroup=([a-z0-9_-]+)\n")) && getgrnam(m[1].str().c_str())) {
      group = m[1];
      if (geteuid() != 0 && getegid() != getgrnam(group.c_str())->gr_gid) {
        printf("figures: %s: not traced: runs in the group %s, which this test can take as root only\n",
               unit.c_str(), group.c_str());
        continue;
      }
      if (geteuid() != 0) group.clear();
    }
    for (const std::string &command : started(text)) {
      std::set<std::string> calls;
      const int status = pi.run(command, &calls, group);
      // The condition may say no (the clock here need not be synchronised);
      // the tool's own runs must have done their whole work.
      if (command.find("tarnlet-clock-synced") == std::string::npos) {
        EXPECT_EQ(status, 0) << unit << ": " << command;
      }
      std::string outside;
      for (const std::string &c : calls)
        if (!allowed.count(c)) outside += " " + c;
      EXPECT_EQ(outside, "") << unit << ": " << command << " makes calls outside\n" << filter;
      std::string all;
      for (const std::string &c : calls) all += " " + c;
      printf("figures: %s: %s: %zu calls:%s\n", unit.c_str(), command.c_str(), calls.size(), all.c_str());
    }
  }
}

}  // namespace
