// --metrics and --metrics-file: the Prometheus text format that promtool
// accepts on success and on each failure, the RTC's offset, the atomic
// file, and the service's command read by Debian's node_exporter.
#include "cli/metrics.h"
#include "platform/atomic_file.h"
#include "rtc/chip.h"
#include "tests/board_world.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

namespace {

const std::string SOURCE = TARNLET_SOURCE_DIR;
const std::string TEXTFILE_DIR = "/var/lib/prometheus/node-exporter";

bool have(const std::string &program) {
  return system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The sample lines (no comments) of an exposition.
std::vector<std::string> samples(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

bool has_sample(const std::string &text, const std::string &line) {
  for (const std::string &s : samples(text))
    if (s == line) return true;
  return false;
}

bool has_series(const std::string &text, const std::string &name) {
  for (const std::string &s : samples(text))
    if (s.rfind(name + " ", 0) == 0 || s.rfind(name + "{", 0) == 0) return true;
  return false;
}

// promtool's exit status for `text` on its standard input; its complaints on
// the test's standard error.
int promtool_check(const std::string &text) {
  std::string path = make_temp_dir() + "/metrics.prom";
  write_file(path, text);
  return system(("promtool check metrics < '" + path + "' >&2").c_str());
}

json without_board() {
  json world = traced_world();
  world["boards"] = json::array();
  return world;
}

// The kernel owns the bus, and its RTC driver has claimed 0x6F.
json kernel_rtc_world() {
  json world = traced_world();
  world["kernel"] = {{"bsc1_bound", true}, {"adapter", 1}, {"rtc_claimed", true}};
  return world;
}

json without_rtc(json world = traced_world()) {
  world["rtc"] = {{"present", false}};
  return world;
}

json rtc_at(const RtcDate &date, int wkday_bits = 0x20) {
  json world = traced_world();
  world["rtc"] = {{"registers", rtc_registers(date, wkday_bits)}};
  if (!(wkday_bits & 0x20)) world["rtc"]["registers"][0] = bcd(date.second);
  return world;
}

// PWRFAIL with its stamps: down 12-31 22:00, up 12-31 23:30 (UTC, the world's zone).
json rtc_power_failed() {
  json world = rtc_at({2026, 1, 1, 0, 0, 0, 5}, 0x38);
  auto &r = world["rtc"]["registers"];
  r[0x18] = 0x00, r[0x19] = 0x22, r[0x1A] = 0x31, r[0x1B] = 0x12;
  r[0x1C] = 0x30, r[0x1D] = 0x23, r[0x1E] = 0x31, r[0x1F] = 0x12;
  return world;
}

// ST cleared with OSCRUN still set (a set whose stop was never seen).
json rtc_st_clear() {
  json world = rtc_at({2026, 1, 1, 0, 0, 0, 5});
  world["rtc"]["registers"][0] = 0x00;
  world["rtc"]["stops"] = false;
  return world;
}

// A listening socket on 127.0.0.1 at a port the kernel chose.
int listen_on_loopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
    return -1;
  *port = ntohs(a.sin_port);
  return fd;
}

// Starts node_exporter on the listening socket as systemd would hand it
// over (LISTEN_FDS), so that the port is bound before it starts and a
// request waits in the socket's queue until it serves.
pid_t start_exporter(int listener, const std::string &textfile_dir, const std::string &log) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(out, 2);
  dup2(listener, 3);
  for (int fd = 4; fd < 64; fd++) close(fd);
  setenv("LISTEN_FDS", "1", 1);
  setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
  std::string dir = "--collector.textfile.directory=" + textfile_dir;
  execlp("prometheus-node-exporter", "prometheus-node-exporter", "--web.systemd-socket",
         "--collector.disable-defaults", "--collector.textfile", dir.c_str(),
         "--web.disable-exporter-metrics", static_cast<char *>(nullptr));
  _exit(127);
}

// GET `path` from 127.0.0.1:port; the whole response, or "" after 120 s
// without an answer (node_exporter starts slowly on a loaded machine).
std::string http_get(int port, const std::string &path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{120, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
      char buf[8192];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) response.append(buf, size_t(n));
    }
  }
  close(fd);
  return response;
}

}  // namespace

TEST(Metrics, promtool_accepts_them_on_success_and_on_each_failure) {
  if (!have("promtool")) GTEST_SKIP() << "promtool (Debian's prometheus) is not installed";
  json not_root = traced_world();
  not_root["root"] = false;
  struct Case {
    std::string what;
    json world;
    int exit_code;
    std::vector<std::string> present, absent;
    std::string err;  // lines that stand on standard error in this order
  };
  const std::vector<Case> cases = {
      {"healthy", traced_world(), 0,
       {"tarnlet_up 1", "tarnlet_battery_volts 12.91", "tarnlet_charger_on 1",
        "tarnlet_rtc_up 1", "tarnlet_rtc_running 1", "tarnlet_rtc_offset_seconds 0",
        "tarnlet_last_run_timestamp_seconds 1767225600"},
       {}, ""},
      {"no board", without_board(), 1, {"tarnlet_up 0", "tarnlet_rtc_up 1"},
       {"tarnlet_battery_volts", "tarnlet_board_info"}, "Error: Read Failed\n"},
      {"board in its bootloader", BoardWorld().in_bootloader().world(), 1,
       {"tarnlet_up 0", "tarnlet_rtc_up 1"}, {"tarnlet_battery_volts"}, "Error: Read Failed\n"},
      {"no RTC", without_rtc(), 1, {"tarnlet_up 1", "tarnlet_rtc_up 0"},
       {"tarnlet_rtc_running", "tarnlet_rtc_offset_seconds"},
       "tarnlet: the RTC at 0x6f did not answer\n"},
      {"RTC stopped", rtc_at({2026, 1, 1, 0, 0, 0, 5}, 0x00), 0,
       {"tarnlet_rtc_up 1", "tarnlet_rtc_running 0"}, {"tarnlet_rtc_offset_seconds"}, ""},
      {"RTC with ST clear", rtc_st_clear(), 0, {"tarnlet_rtc_up 1", "tarnlet_rtc_running 0"},
       {"tarnlet_rtc_offset_seconds"}, ""},
      {"RTC power failed", rtc_power_failed(), 0,
       {"tarnlet_rtc_running 1", "tarnlet_rtc_power_failed 1",
        "tarnlet_rtc_power_down_timestamp_seconds 1767218400",
        "tarnlet_rtc_power_up_timestamp_seconds 1767223800"},
       {}, ""},
      {"RTC with an invalid time", rtc_at({2026, 1, 1, 0, 0x3C, 0, 5}), 0,
       {"tarnlet_rtc_running 1", "tarnlet_rtc_power_failed 0"}, {"tarnlet_rtc_offset_seconds"},
       "tarnlet: the RTC holds an invalid time (registers 0x00-0x06: 80 60 00 25 01 01 26; set it "
       "with -rtc_set_time_from_pi)\n"},
      {"nothing answers", without_rtc(without_board()), 1, {"tarnlet_up 0", "tarnlet_rtc_up 0"},
       {"tarnlet_battery_volts", "tarnlet_rtc_running"},
       "Error: Read Failed\ntarnlet: the RTC at 0x6f did not answer\n"},
      {"not root", not_root, 1,
       {"tarnlet_up 0", "tarnlet_rtc_up 0", "tarnlet_last_run_timestamp_seconds 1767225600"}, {}, ""},
      {"a kernel RTC driver", kernel_rtc_world(), 0, {"tarnlet_up 1", "tarnlet_rtc_kernel_driver 1"},
       {"tarnlet_rtc_up", "tarnlet_rtc_running", "tarnlet_rtc_offset_seconds"}, ""},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(c.world, {"--metrics"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
    EXPECT_EQ(promtool_check(r.out), 0) << c.what << "\n" << r.out;
    for (const std::string &line : c.present) EXPECT_TRUE(has_sample(r.out, line)) << c.what << ": " << line;
    for (const std::string &name : c.absent) EXPECT_FALSE(has_series(r.out, name)) << c.what << ": " << name;
    // The failure lines, whatever causes stand beside them.
    size_t at = 0;
    std::istringstream expected_err(c.err);
    for (std::string line; std::getline(expected_err, line);) {
      at = r.err.find(line + "\n", at);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << line << "\n" << r.err;
      if (at == std::string::npos) break;
    }
  }
}

TEST(Metrics, every_series_of_a_healthy_board_with_its_help_and_type) {
  BoardWorld b;
  b.u16(REG_BATTERY_V, 744).u16(REG_SOLAR_V, 372).u16(REG_SOLAR_CURRENT, 198);
  b.u16(REG_CURRENT_5V, 1023).u16(REG_TEMPERATURE, 300).u8(REG_FAN, FAN_75);
  b.u16(REG_CHARGE_VOLTAGE, 744).u16(REG_CHARGE_CURRENT, 198).u8(REG_ERROR_FLAGS, ERROR_ADC);
  b.u8(REG_IO_DIRECTION, 0x05).u8(REG_IO_OUTPUT, 0x02).u16(REG_IO_INPUTS + 2, 65535);
  b.u8(REG_WAKE_SOURCES, WAKE_SOLAR).u16(REG_SOLAR_WAKE_V, 170).u16(REG_BATTERY_WAKE_V, 775);
  b.u8(REG_FW_REV, 0x23).u8(REG_BTLDR_REV, 0x11).u8(REG_PCB_REV, 0x21).u8(REG_PCBA, 3);
  b.u16(REG_PCODE, 260);
  SimRun r = run_sim(b.world(), {"--metrics"});
  EXPECT_EQ(r.exit_code, 0);
  const std::vector<std::string> expected = {
      "tarnlet_up 1",
      "tarnlet_battery_volts 12.01",
      "tarnlet_solar_volts 12.01",
      "tarnlet_solar_amperes 1.00",
      "tarnlet_output_5v_amperes 5.16",
      "tarnlet_temperature_celsius 18",
      "tarnlet_fan_speed_ratio 0.75",
      "tarnlet_charger_on 0",
      "tarnlet_charger_voltage_setting_volts 12.01",
      "tarnlet_charger_current_setting_amperes 1.0",
      "tarnlet_error_flag{flag=\"flash\"} 0",
      "tarnlet_error_flag{flag=\"adc\"} 1",
      "tarnlet_io_direction_input{line=\"1\"} 1",
      "tarnlet_io_direction_input{line=\"2\"} 0",
      "tarnlet_io_direction_input{line=\"3\"} 1",
      "tarnlet_io_direction_input{line=\"4\"} 0",
      "tarnlet_io_output_level{line=\"1\"} 0",
      "tarnlet_io_output_level{line=\"2\"} 1",
      "tarnlet_io_output_level{line=\"3\"} 0",
      "tarnlet_io_output_level{line=\"4\"} 0",
      "tarnlet_io_input_value{line=\"1\"} 0",
      "tarnlet_io_input_value{line=\"2\"} 65535",
      "tarnlet_io_input_value{line=\"3\"} 0",
      "tarnlet_io_input_value{line=\"4\"} 0",
      "tarnlet_wake_source_enabled{source=\"push_button\"} 1",
      "tarnlet_wake_source_enabled{source=\"rtc\"} 0",
      "tarnlet_wake_source_enabled{source=\"solar\"} 1",
      "tarnlet_wake_source_enabled{source=\"battery\"} 0",
      "tarnlet_wake_threshold_volts{source=\"solar\"} 5.49",
      "tarnlet_wake_threshold_volts{source=\"battery\"} 12.51",
      "tarnlet_board_info{firmware=\"2.3\",bootloader=\"1.1\",pcb=\"2.1\",pcba=\"3\",pcode=\"260\"} 1",
      "tarnlet_rtc_kernel_driver 0",
      "tarnlet_rtc_up 1",
      "tarnlet_rtc_running 1",
      "tarnlet_rtc_offset_seconds 0",
      "tarnlet_rtc_power_failed 0",
      "tarnlet_last_run_timestamp_seconds 1767225600",
  };
  EXPECT_EQ(samples(r.out), expected);
  // Each metric is introduced once, by its HELP and then its TYPE line.
  std::set<std::string> names;
  for (const std::string &s : expected) names.insert(s.substr(0, s.find_first_of(" {")));
  for (const std::string &name : names) {
    EXPECT_NE(r.out.find("# HELP " + name + " "), std::string::npos) << name;
    EXPECT_NE(r.out.find("\n# TYPE " + name + " gauge\n"), std::string::npos) << name;
  }
  // One board read, one RTC read.
  EXPECT_EQ(trace_entries(r, "read").size(), 2u);
}

// With dtoverlay=i2c-rtc the kernel has the chip: a set-up the tool
// supports, not a failure every minute. The RTC is neither read nor asked.
TEST(Metrics, a_kernel_rtc_driver_is_a_series_of_its_own_and_no_failure) {
  SimRun r = run_sim(kernel_rtc_world(), {"--metrics"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("# HELP tarnlet_rtc_kernel_driver Whether a kernel RTC driver drives the RTC (1), which "
                       "tarnlet then leaves alone and does not read, or not (0).\n"
                       "# TYPE tarnlet_rtc_kernel_driver gauge\n"
                       "tarnlet_rtc_kernel_driver 1\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(has_sample(r.out, "tarnlet_up 1"));
  EXPECT_FALSE(has_series(r.out, "tarnlet_rtc_up"));
  for (const json &t : transfers(r)) EXPECT_NE(t["addr"], RTC_ADDRESS) << t.dump();
}

TEST(Metrics, rtc_offset_is_the_rtc_time_minus_the_system_clock_in_local_time) {
  // The world's clock is 2026-01-01 00:00:00 UTC, 01:00:00 in Berlin.
  json ahead = rtc_at({2026, 1, 1, 0, 1, 30, 5});
  EXPECT_TRUE(has_sample(run_sim(ahead, {"--metrics"}).out, "tarnlet_rtc_offset_seconds 90"));
  json behind = rtc_at({2025, 12, 31, 23, 59, 0, 4});
  EXPECT_TRUE(has_sample(run_sim(behind, {"--metrics"}).out, "tarnlet_rtc_offset_seconds -60"));
  json berlin = rtc_at({2026, 1, 1, 1, 0, 5, 5});
  set_clock(berlin, 1767225600);
  EXPECT_TRUE(has_sample(run_sim(berlin, {"--metrics"}).out, "tarnlet_rtc_offset_seconds 5"));
}

TEST(MetricsFile, replaces_the_file_whole_without_following_a_link_and_leaves_no_temporary) {
  std::string dir = make_temp_dir();
  std::string target = dir + "/elsewhere";
  write_file(target, "keep\n");
  ASSERT_EQ(symlink(target.c_str(), (dir + "/tarnlet.prom").c_str()), 0);
  SimRun r = run_sim(without_rtc(), {"--metrics-file", dir + "/tarnlet.prom"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(target), "keep\n");
  struct stat st;
  ASSERT_EQ(lstat((dir + "/tarnlet.prom").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(read_file(dir + "/tarnlet.prom"), run_sim(without_rtc(), {"--metrics"}).out);
  std::string listing;
  FILE *ls = popen(("ls -A '" + dir + "'").c_str(), "r");
  char buf[256];
  while (fgets(buf, sizeof buf, ls)) listing += buf;
  pclose(ls);
  EXPECT_EQ(listing, "elsewhere\ntarnlet.prom\n");
}

TEST(MetricsFile, a_folder_that_is_missing_is_reported_and_nothing_is_written) {
  std::string dir = make_temp_dir();
  SimRun r = run_sim(traced_world(), {"--metrics-file", dir + "/missing/tarnlet.prom"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarnlet: " + dir + "/missing: cannot open the folder: No such file or directory\n");
  EXPECT_TRUE(trace_entries(r).empty());
}

// A folder's listing, hidden names included, one a line, sorted.
std::string listing(const std::string &dir) {
  std::string names;
  FILE *ls = popen(("LC_ALL=C ls -A '" + dir + "'").c_str(), "r");
  char buf[256];
  while (fgets(buf, sizeof buf, ls)) names += buf;
  pclose(ls);
  return names;
}

// A name longer than the temporary name's room (and than any folder takes)
// is refused before the board is read; the temporary name is never written
// past its end.
TEST(MetricsFile, a_name_too_long_for_a_temporary_file_is_reported_and_nothing_is_written) {
  std::string dir = make_temp_dir();
  SimRun r = run_sim(traced_world(), {"--metrics-file", dir + "/" + std::string(500, 'a')});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarnlet: " + dir + ": cannot create a temporary file: File name too long\n");
  EXPECT_TRUE(trace_entries(r).empty());
  EXPECT_EQ(listing(dir), "");
}

// The stale value of a file the timer no longer refreshes is visible.
TEST(Metrics, the_last_run_time_is_the_system_clock_of_the_run) {
  json world = traced_world();
  set_clock(world, 1767225600 + 86400 * 365);
  EXPECT_TRUE(has_sample(run_sim(world, {"--metrics"}).out, "tarnlet_last_run_timestamp_seconds 1798761600"));
}

// Another user who owns a folder of the path (Debian's exporter package
// gives /var/lib/prometheus to the prometheus user) replaces it with a link
// to a folder of their choice: refused, nothing written where the link points
// nor where it stands.
TEST(MetricsFile, a_folder_of_its_path_replaced_by_a_link_is_refused_and_nothing_is_written) {
  struct Case {
    std::string what, link, path;
  };
  const std::string dir = make_temp_dir();
  ASSERT_EQ(mkdir((dir + "/elsewhere").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/elsewhere/node-exporter").c_str(), 0755), 0);
  ASSERT_EQ(symlink("elsewhere", (dir + "/node-exporter").c_str()), 0);
  ASSERT_EQ(symlink(dir.c_str(), (dir + "/prometheus").c_str()), 0);
  const std::vector<Case> cases = {
      {"the folder itself", dir + "/node-exporter", dir + "/node-exporter/tarnlet.prom"},
      {"a folder above it", dir + "/prometheus/elsewhere/node-exporter",
       dir + "/prometheus/elsewhere/node-exporter/tarnlet.prom"},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(traced_world(), {"--metrics-file", c.path});
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "tarnlet: " + c.link +
                         ": cannot open the folder: a symbolic link in its path (links are not "
                         "followed here: name the folder by its real path)\n")
        << c.what;
    EXPECT_TRUE(trace_entries(r).empty()) << c.what;
    EXPECT_EQ(listing(dir + "/elsewhere"), "node-exporter\n") << c.what;
    EXPECT_EQ(listing(dir + "/elsewhere/node-exporter"), "") << c.what;
  }
  // By its real path the folder takes the file.
  SimRun r = run_sim(traced_world(), {"--metrics-file", dir + "/elsewhere/node-exporter/tarnlet.prom"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(listing(dir + "/elsewhere/node-exporter"), "tarnlet.prom\n");
}

// Both ways of opening the folder: openat2 where the kernel has it, and the
// walk of its components that stands in for it elsewhere.
TEST(MetricsFile, the_folder_is_opened_without_following_a_link_either_way) {
  const std::string dir = make_temp_dir();
  ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/real/sub").c_str(), 0755), 0);
  write_file(dir + "/file", "");
  ASSERT_EQ(symlink("real", (dir + "/link").c_str()), 0);
  struct stat real;
  ASSERT_EQ(stat((dir + "/real/sub").c_str(), &real), 0);
  struct Case {
    std::string path;
    int error;  // 0: opens the folder real/sub
  };
  const std::vector<Case> cases = {
      {dir + "/real/sub", 0},          {dir + "//real/./sub/", 0},
      {dir + "/real/../real/sub", 0},  {dir + "/link/sub", ELOOP},
      {dir + "/link", ELOOP},          {dir + "/real/missing", ENOENT},
      {dir + "/file", ENOTDIR},        {dir + "/file/sub", ENOTDIR},
  };
  for (int (*open_folder)(const char *) : {open_folder_without_links, open_folder_by_walk}) {
    for (const Case &c : cases) {
      const std::string way = open_folder == open_folder_by_walk ? "walk: " : "openat2: ";
      errno = 0;
      int fd = open_folder(c.path.c_str());
      if (c.error) {
        EXPECT_EQ(fd, -1) << way << c.path;
        EXPECT_EQ(errno, c.error) << way << c.path << ": " << strerror(errno);
      } else {
        ASSERT_GE(fd, 0) << way << c.path << ": " << strerror(errno);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_ino, real.st_ino) << way << c.path;
        EXPECT_EQ(st.st_dev, real.st_dev) << way << c.path;
        EXPECT_EQ(fsync(fd), 0) << way << c.path;
      }
      if (fd >= 0) close(fd);
    }
  }
  // A relative path walks from the working folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  int relative = open_folder_by_walk("real/sub");
  int through_link = open_folder_by_walk("link/sub");
  int saved = errno;
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_GE(relative, 0);
  EXPECT_EQ(through_link, -1);
  EXPECT_EQ(saved, ELOOP);
  if (relative >= 0) close(relative);
}

// Runs tarnlet-sim on `world_path` as run_sim_file does, calling `before`
// with the run's process id before the run starts: the child is forked and
// waits on a pipe for `before` to end, then becomes tarnlet-sim.
SimRun run_sim_with_pid(const std::string &world_path, const std::vector<std::string> &args,
                        const std::function<void(pid_t)> &before) {
  std::string command = "exec " + sim_shell_command() + " '" + world_path + "'";
  for (const std::string &a : args) command += " '" + a + "'";
  command += " </dev/null >'" + world_path + ".stdout' 2>'" + world_path + ".stderr'";
  int go[2];
  if (pipe(go) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(127);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(go[0]);
  before(pid);
  if (write(go[1], "x", 1) != 1) throw std::runtime_error("write failed");
  close(go[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  SimRun run;
  run.pid = pid;
  run.world_path = world_path;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(world_path + ".stdout");
  run.err = read_file(world_path + ".stderr");
  run.world = json::parse(read_file(world_path), nullptr, false);
  return run;
}

// A user of a shared folder who knows the run's process id plants the
// temporary names that follow from it (.NAME.PID.0, .NAME.PID.1, ...), as
// files and as links: the run's own name cannot be foreseen, and the planted
// ones are neither followed nor changed.
TEST(MetricsFile, temporary_names_planted_in_the_folder_neither_block_nor_redirect_the_write) {
  const std::string world_path = make_temp_dir() + "/world.json";
  write_file(world_path, without_rtc().dump());
  const std::string dir = make_temp_dir();
  write_file(dir + "/victim", "keep\n");
  std::vector<std::string> planted;
  SimRun r = run_sim_with_pid(world_path, {"--metrics-file", dir + "/tarnlet.prom"}, [&](pid_t pid) {
    for (int n = 0; n < 100; n++) {
      std::string name = ".tarnlet.prom." + std::to_string(pid) + "." + std::to_string(n);
      if (n % 2)
        write_file(dir + "/" + name, "planted\n");
      else
        ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/" + name).c_str()), 0);
      planted.push_back(name);
    }
  });
  EXPECT_EQ(r.exit_code, 1) << r.err;  // the RTC is missing
  EXPECT_EQ(r.err, "tarnlet: the RTC at 0x6f did not answer\n");
  EXPECT_EQ(read_file(dir + "/victim"), "keep\n");
  for (size_t n = 0; n < planted.size(); n++) {
    struct stat st;
    ASSERT_EQ(lstat((dir + "/" + planted[n]).c_str(), &st), 0) << planted[n];
    if (n % 2) {
      EXPECT_EQ(read_file(dir + "/" + planted[n]), "planted\n") << planted[n];
    } else {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << planted[n];
    }
  }
  EXPECT_TRUE(has_sample(read_file(dir + "/tarnlet.prom"), "tarnlet_up 1"));
  std::sort(planted.begin(), planted.end());
  std::string expected;
  for (const std::string &name : planted) expected += name + "\n";
  EXPECT_EQ(listing(dir), expected + "tarnlet.prom\nvictim\n");
}

// The service's own command, through the simulated Pi, into a folder that
// Debian's node_exporter serves on 127.0.0.1.
TEST(NodeExporter, serves_the_series_the_services_command_wrote) {
  if (!have("prometheus-node-exporter")) GTEST_SKIP() << "prometheus-node-exporter is not installed";
  std::string dir = make_temp_dir();
  std::vector<std::string> args = exec_start_arguments(SOURCE + "/systemd/tarnlet-metrics.service.in");
  for (std::string &a : args)
    if (a.rfind(TEXTFILE_DIR + "/", 0) == 0) a = dir + a.substr(TEXTFILE_DIR.size());
  ASSERT_EQ(args, (std::vector<std::string>{"--metrics-file", dir + "/tarnlet.prom",
                                            "--settings-address"}));
  BoardWorld b;
  b.u16(REG_BATTERY_V, 744).u16(REG_SOLAR_V, 372).u8(REG_CHARGER, CHARGER_ON);
  SimRun run = run_sim(b.world(), args);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  int port = 0;
  int listener = listen_on_loopback(&port);
  ASSERT_GE(listener, 0);
  pid_t exporter = start_exporter(listener, dir, dir + "/exporter.log");
  close(listener);
  std::string page = http_get(port, "/metrics");
  kill(exporter, SIGTERM);
  int status = 0;
  waitpid(exporter, &status, 0);

  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << read_file(dir + "/exporter.log");
  for (std::string line : {"tarnlet_up 1", "tarnlet_battery_volts 12.01", "tarnlet_solar_volts 12.01",
                           "tarnlet_charger_on 1", "tarnlet_rtc_up 1"})
    EXPECT_TRUE(has_sample(page, line)) << line << "\n" << page;
  // The exporter read the file without complaint.
  EXPECT_TRUE(has_sample(page, "node_textfile_scrape_error 0")) << page;
}

// The metrics file and the RTC's offset record are read by others (the
// exporter, a later boot): each is replaced whole, with its mode whatever
// the umask, and no temporary file is left beside it.
TEST(AtomicFile, replaces_the_file_whole_with_the_mode_asked_whatever_the_umask) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/record";
  write_file(path, "old\n");
  const mode_t kept = umask(077);
  AtomicFileOutcome o = atomic_file_write_text(path.c_str(), false, 0644, "new\n");
  umask(kept);
  ASSERT_EQ(o.failed, AtomicFileStage::None) << strerror(o.error);
  EXPECT_EQ(read_file(path), "new\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  EXPECT_EQ(names, std::vector<std::string>{"record"});
}
