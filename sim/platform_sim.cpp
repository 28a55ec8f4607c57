// The seam on the simulated Pi: every platform call of the tool, and where
// in the simulator it goes. Each call that reads or changes the world holds
// a SimAccess for its duration (sim/state.h).
#include "platform/platform.h"

#include "bus/bus.h"
#include "platform/lock_access.h"
#include "platform/program_run.h"
#include "sim/bus_lock.h"
#include "sim/join.h"
#include "sim/live.h"
#include "sim/mem.h"
#include "sim/mmio.h"
#include "sim/scheduler.h"
#include "sim/shell.h"
#include "sim/state.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

// ---- the process -----------------------------------------------------------

// A realtime run sleeps for real, so it gets the timer slack the real
// platform sets; on virtual time it makes no difference.
void platform_process_init() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

// ---- device tree: the world's soc_ranges -----------------------------------

struct PlatformFile {
  std::vector<uint8_t> bytes;
};

PlatformFile *platform_ranges_open() {
  if (!sim->world.has_ranges) return nullptr;
  auto *f = new PlatformFile;
  for (uint32_t w : sim->world.soc_ranges)
    for (int shift = 24; shift >= 0; shift -= 8) f->bytes.push_back(uint8_t(w >> shift));
  return f;
}

size_t platform_file_read_at(PlatformFile *file, long offset, void *buf, size_t n) {
  if (!file || offset < 0 || size_t(offset) >= file->bytes.size()) return 0;
  size_t count = std::min(n, file->bytes.size() - size_t(offset));
  memcpy(buf, file->bytes.data() + offset, count);
  return count;
}

void platform_file_close(PlatformFile *file) { delete file; }

// ---- privileges: the world's root ------------------------------------------

unsigned platform_geteuid() { return sim->world.root ? 0 : 1000; }

// ---- /dev/mem (sim/mem.cpp) and the registers (sim/mmio.cpp) ----------------

void *const PLATFORM_MAP_FAILED = MAP_FAILED;

int platform_mem_open() { return sim_mem_open(); }
void platform_mem_close(int fd) { sim_mem_close(fd); }
void *platform_mem_map(int fd, size_t length, uint32_t base) { return sim_mem_map(fd, length, base); }
void platform_mem_unmap(void *mapping, size_t length) { sim_mem_unmap(mapping, length); }

// A transfer that ends in the access may cut the power, and a stray access
// ends the run (sim/join.h).
uint32_t platform_mmio_read32(volatile uint32_t *reg) {
  SimAccess access;
  uint32_t value = sim_mmio_read(reg);
  sim_power_cut_if_due();
  sim_stray_end_if_due();
  return value;
}

void platform_mmio_write32(volatile uint32_t *reg, uint32_t value) {
  SimAccess access;
  sim_mmio_write(reg, value);
  sim_power_cut_if_due();
  sim_stray_end_if_due();
}

// ---- time: the world's clock (sim/clock.cpp, sim/scheduler.cpp) --------------

void platform_usleep(unsigned us) {
  {
    SimAccess access;
    if (sim->bus.tracing()) sim->bus.record({{"op", "sleep"}, {"t_us", sim_unix_us()}, {"us", us}});
  }
  sim_pass_time(us);
}

time_t platform_time() { return time_t(unix_seconds(platform_time_us())); }

int64_t platform_time_us() {
  SimAccess access;
  return sim_unix_us();
}

// The world's own time since its live state began, which the shell's date
// does not move.
int64_t platform_monotonic_us() { return sim_elapsed_ns() / 1000; }

// The world's clock.tz is the process's TZ.
bool platform_localtime(time_t t, struct tm *out) { return localtime_r(&t, out) != nullptr; }

// ---- the kernel's I2C adapter: sim/i2c_dev.cpp ------------------------------

// ---- the clock's records: files beside the world file (sim/sim.h) ---------

const char *platform_rtc_offset_path() {
  return sim->rtc_offset_file.empty() ? nullptr : sim->rtc_offset_file.c_str();
}
const char *platform_timesync_clock_path() {
  return sim->timesync_clock_file.empty() ? nullptr : sim->timesync_clock_file.c_str();
}

// ---- the shell (sim/shell.cpp) ---------------------------------------------

// The simulated shell prints nothing: `out` is only flushed, as a real run
// would flush it.
int platform_system(const char *command, FILE *out) {
  fflush(out);
  SimAccess access;
  return sim_shell(command ? command : "");
}

// ---- programs, sessions, uptime, the schedule's flag -------------------------
// Beyond the keys of every world file, the simulated Pi reads:
//   "uptime_us": how long the Pi has been up when the world's clock reads
//       clock.unix_us [3600000000: an hour];
//   "sessions": the open login sessions, [{"user": U, "line": L}] [none];
//   "programs": {FIXED PATH: STAND-IN}: a program the tool runs by its fixed
//       path runs for real as the stand-in, a program of this machine (one
//       that is not there stands for a program missing on the Pi)
//       [{"/usr/bin/systemd-analyze": "/usr/bin/systemd-analyze"}];
//   "logind": whether systemd-logind runs [true].
// A program run is traced as {"op": "run", "argv": [...], "exit": E}, with
// "end" ("not started", "signal", "time limit") when it did not exit; a
// line to a session as {"op": "tell", "line": L, "text": T}. A program run
// for real gets the world's time zone (systemd's evaluator computes from the
// base time it is given, so the world's clock stands) and the time limit the
// tool gives it, in this machine's time; every other program is only traced,
// and exits with `shell_exit`. The schedule's flag is the file
// WORLD.schedule-sleep.

namespace {

const nlohmann::json *raw_member(const char *key) {
  const nlohmann::json &raw = sim->world.raw;
  if (!raw.is_object()) return nullptr;
  auto it = raw.find(key);
  return it == raw.end() ? nullptr : &*it;
}

std::string flag_path() { return (sim_run ? sim_run->path : std::string("tarnlet-sim")) + ".schedule-sleep"; }

// The program that runs in place of `path`, or "" when none does.
std::string stand_in(const char *path) {
  if (auto v = raw_member("programs"); v && v->is_object()) {
    auto it = v->find(path);
    if (it != v->end()) return it->is_string() ? it->get<std::string>() : std::string();
  }
  return strcmp(path, "/usr/bin/systemd-analyze") == 0 ? path : "";
}

const char *end_name(RunEnd how) {
  switch (how) {
    case RunEnd::NotStarted: return "not started";
    case RunEnd::Signalled: return "signal";
    case RunEnd::TimedOut: return "time limit";
    case RunEnd::Exited: break;
  }
  return "exited";
}

}  // namespace

int platform_run(const char *path, const char *const argv[], char *out, size_t capacity, bool keep_stderr,
                 int time_limit_ms, PlatformRunEnd *end) {
  SimAccess access;
  nlohmann::json words = nlohmann::json::array();
  for (int i = 0; argv[i]; i++) words.push_back(argv[i]);
  int exit_code = sim->world.shell_exit;
  *end = {RunEnd::Exited, exit_code};
  if (capacity > 0) out[0] = 0;
  const std::string real = stand_in(path);
  if (!real.empty()) {
    std::string tz = "TZ=" + sim->world.tz;
    char *env[] = {const_cast<char *>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), tz.data(), nullptr};
    exit_code = program_run(real.c_str(), argv, env, out, capacity, keep_stderr, time_limit_ms, end);
  }
  nlohmann::json entry = {{"op", "run"}, {"t_us", sim_unix_us()}, {"argv", words}, {"exit", exit_code}};
  if (end->how != RunEnd::Exited) entry["end"] = end_name(end->how);
  sim->bus.record(entry);
  return exit_code;
}

bool platform_logind_running() {
  SimAccess access;
  auto v = raw_member("logind");
  return !(v && v->is_boolean()) || v->get<bool>();
}

int64_t platform_uptime_us() {
  SimAccess access;
  int64_t up = 3600000000;
  if (auto v = raw_member("uptime_us"); v && v->is_number_integer()) up = v->get<int64_t>();
  return up + sim_elapsed_ns() / 1000;
}

int platform_login_sessions(PlatformSession *out, int max) {
  SimAccess access;
  int count = 0;
  auto v = raw_member("sessions");
  if (!v || !v->is_array()) return 0;
  for (const auto &s : *v) {
    if (count >= max || !s.is_object()) break;
    PlatformSession &p = out[count++];
    snprintf(p.user, sizeof p.user, "%s", s.value("user", "").c_str());
    snprintf(p.line, sizeof p.line, "%s", s.value("line", "").c_str());
  }
  return count;
}

bool platform_tell_session(const char *line, const char *text) {
  SimAccess access;
  sim->bus.record({{"op", "tell"}, {"t_us", sim_unix_us()}, {"line", line}, {"text", text}});
  return true;
}

bool platform_schedule_flag(bool on) {
  std::string path = flag_path();
  if (!on) return unlink(path.c_str()) == 0 || errno == ENOENT;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

const char *platform_schedule_flag_path() {
  static std::string path;
  path = flag_path();
  return path.c_str();
}

// ---- the bus-lock semaphore (sim/bus_lock.cpp) -----------------------------

PlatformSem *platform_sem_create(const char *, unsigned mode, unsigned value) { return sim_sem_create(mode, value); }
PlatformSem *platform_sem_open(const char *) { return sim_sem_open(); }

bool platform_sem_trywait(PlatformSem *sem) {
  SimAccess access;
  return sim_sem_trywait(sem);
}

void platform_sem_post(PlatformSem *sem) {
  SimAccess access;
  sim_sem_post(sem);
}

int platform_sem_getvalue(PlatformSem *sem) { return sim_sem_getvalue(sem); }

void platform_sem_close(PlatformSem *sem) {
  SimAccess access;
  sim_sem_close(sem);
}

void platform_sem_path(const char *, char *out, size_t size) { sim_sem_path(out, size); }

// ---- the lock files (sim/bus_lock.cpp) -------------------------------------

void platform_lockfile_path(const char *name, char *out, size_t size) {
  snprintf(out, size, "%s", sim_lockfile_path(name, name && strcmp(name, BUS_LOCK_NAME) == 0).c_str());
}

int platform_lockfile_open(const char *name, unsigned mode, int gid, int *error) {
  return sim_lockfile_open(name, name && strcmp(name, BUS_LOCK_NAME) == 0, mode, gid, error);
}

bool platform_lockfile_lock(int fd, bool wait) {
  int r;
  do r = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

bool platform_lockfile_share(int fd) {
  int r;
  do r = flock(fd, LOCK_SH | LOCK_NB);
  while (r != 0 && errno == EINTR);
  return r == 0;
}

void platform_lockfile_unlock(int fd) { flock(fd, LOCK_UN); }

void platform_lockfile_close(int fd) { close(fd); }

// ---- who may use the locks: the real files' owners -------------------------

// The world's `lock.group` stands for the system's group of that name.
int platform_group_id(const char *name) {
  return sim->world.lock_group >= 0 ? int(sim->world.lock_group) : lock_access_group_id(name);
}

int platform_lock_grant(const char *path, unsigned mode, int gid) { return lock_access_grant(path, mode, gid); }
bool platform_lock_owner(const char *path, PlatformOwner *out) { return lock_access_owner(path, out); }
