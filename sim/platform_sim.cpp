// The seam on the simulated Pi: every call reaches the world of the run.
#include "platform/platform.h"

#include "sim/live.h"
#include "sim/state.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

using nlohmann::json;

SimState *sim = nullptr;

int64_t sim_mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t sim_elapsed_ns() { return sim->clock_ns; }

int64_t sim_unix_us() {
  int64_t elapsed_us = sim->clock_ns / 1000;
  return sim->unix_base_us > MAX_UNIX_US - elapsed_us ? MAX_UNIX_US : sim->unix_base_us + elapsed_us;
}

void sim_wire(SimState &s) {
  s.bus.boards = &s.world.boards;
  s.bus.rtc = &s.world.rtc;
  s.bus.faults = &s.world.faults;
  s.bus.power_cut_at = s.world.has_power_cut ? &s.world.power_cut : nullptr;
  s.bus.trace_next = s.world.has_trace ? &s.trace_next : nullptr;
  s.bus.trace_out = &s.trace_out;
  s.bus.pid = s.pid;
  s.bus.file_moves = &s.world.file_moves;
  s.bsc.bus = &s.bus;
  s.bsc.gpfsel0 = &s.gpfsel[0];
}

void sim_fresh_devices(SimState &s) {
  s.clock_ns = 0;
  s.unix_base_us = s.world.unix_us;
  s.mono_ref_ns = sim_mono_ns();
  s.trace_next = 0;
  s.participants.clear();
  for (uint32_t &g : s.gpfsel) g = 0;
  s.bsc = Bsc{};
  sim_wire(s);
  for (Board &b : s.world.boards) b.begin();
  s.world.rtc.begin(0);
}

void sim_release_process(SimState &s) {
  for (const SimMapping &m : s.mappings) munmap(reinterpret_cast<void *>(m.start), m.length);
  s.mappings.clear();
  for (int fd : s.mem_fds) close(fd);
  s.mem_fds.clear();
  for (const SimAdapterFd &a : s.adapter_fds) close(a.fd);
  s.adapter_fds.clear();
}

void sim_begin_run() {
  SimState &s = *sim;
  s.pid = int(getpid());
  sim_fresh_devices(s);
  setenv("TZ", s.world.tz.c_str(), 1);
  tzset();
}

void sim_end_run() {
  SimState &s = *sim;
  sim_follow_real_time(s);
  s.bsc.now_unix_us = sim_unix_us();
  s.bsc.finish(s.clock_ns);
  s.world.rtc.advance(s.clock_ns / 1000);
  s.world.unix_us = sim_unix_us();
  sim_release_process(s);
}

// ---- the runs on the world -------------------------------------------------

Participant *sim_me(SimState &s) {
  for (Participant &p : s.participants)
    if (p.pid == s.pid) return &p;
  return nullptr;
}

json lock_json(const LockEntry &e, int pid) {
  json j = {{"op", "lock"}, {"t_us", e.t_us}, {"tries", e.tries}, {"taken", e.taken}, {"pid", pid}};
  if (e.taken) {
    j["taken_us"] = e.taken_us;
    j["taken_at"] = e.taken_at;
  }
  return j;
}

void sim_close_lock_entry(SimState &s, Participant &p) {
  if (p.lock.index < 0) return;
  s.bus.write_entry(p.lock.index, lock_json(p.lock, p.pid));
  p.lock = LockEntry{};
}

void sim_reap_dead(SimState &s) {
  if (!s.live) return;
  for (size_t i = 0; i < s.participants.size();) {
    Participant &p = s.participants[i];
    if (p.pid != s.pid && !live_alive(*s.live, p.pid)) {
      sim_close_lock_entry(s, p);
      s.participants.erase(s.participants.begin() + long(i));
    } else {
      i++;
    }
  }
}

void sim_follow_real_time(SimState &s) {
  if (!s.realtime) return;
  int64_t now = sim_mono_ns();
  if (now > s.mono_ref_ns) {
    s.clock_ns += now - s.mono_ref_ns;
    s.mono_ref_ns = now;
  }
}

SimAccess::SimAccess() {
  SimState &s = *sim;
  if (s.depth++ > 0) return;
  if (s.live && !s.live->locked) {
    live_lock(*s.live);
    live_pull(*s.live, s);
  }
  sim_follow_real_time(s);
}

SimAccess::~SimAccess() noexcept(false) {
  SimState &s = *sim;
  if (--s.depth > 0 || !s.live) return;
  bool publish = s.publish_due;
  s.publish_due = false;
  try {
    live_release(*s.live, s, publish);
  } catch (const std::exception &e) {
    // Unwinding from a failed access already: the first failure is reported.
    if (std::uncaught_exceptions() == 0) throw;
  }
}

namespace {

bool virtual_runs_asleep(const SimState &s) {
  for (const Participant &p : s.participants)
    if (!p.realtime && !p.sleeping) return false;
  return true;
}

// Every virtual run sleeps: the clock jumps to the earliest wake-up, and the
// runs due then are awake.
void advance_to_next_wake(SimState &s) {
  int64_t next = INT64_MAX;
  for (const Participant &p : s.participants)
    if (!p.realtime && p.sleeping) next = std::min(next, p.wake_ns);
  if (next == INT64_MAX) return;
  s.clock_ns = std::max(s.clock_ns, next);
  for (Participant &p : s.participants)
    if (!p.realtime && p.sleeping && p.wake_ns <= s.clock_ns) p.sleeping = false;
}

constexpr long WAIT_SLICE_US = 2000;  // how often a waiting run looks for dead ones

// A virtual sleep: the world's clock moves on when every virtual run on the
// world sleeps, to the earliest wake-up among them, so that runs which share
// the world share one virtual time, as processes on one Pi share the real
// one. A run alone on its world moves the clock at once.
void sleep_virtual(int64_t ns) {
  SimState &s = *sim;
  Participant *me = sim_me(s);
  if (!me || !s.live) {
    s.clock_ns += ns;
    return;
  }
  int64_t wake = s.clock_ns + ns;
  me->sleeping = true;
  me->wake_ns = wake;
  for (;;) {
    me = sim_me(s);
    if (!me || !me->sleeping || s.clock_ns >= wake) break;
    if (virtual_runs_asleep(s)) {
      advance_to_next_wake(s);
      continue;
    }
    if (!live_wait(*s.live, s, WAIT_SLICE_US)) sim_reap_dead(s);
  }
  if (me) me->sleeping = false;
}

}  // namespace

// ---- the process -----------------------------------------------------------

// A realtime run sleeps for real, so it gets the timer slack the real
// platform sets; on virtual time it makes no difference.
void platform_process_init() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

// ---- device tree -----------------------------------------------------------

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

// ---- privileges ------------------------------------------------------------

unsigned platform_geteuid() { return sim->world.root ? 0 : 1000; }

// ---- /dev/mem and the registers --------------------------------------------

void *const PLATFORM_MAP_FAILED = MAP_FAILED;

int platform_mem_open() {
  if (!sim->world.root || !sim->world.dev_mem) return -1;
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd >= 0) sim->mem_fds.push_back(fd);
  return fd;
}

void platform_mem_close(int fd) {
  auto it = std::find(sim->mem_fds.begin(), sim->mem_fds.end(), fd);
  if (it == sim->mem_fds.end()) return;
  sim->mem_fds.erase(it);
  close(fd);
}

namespace {

bool covers_gpio_block(uint64_t base, size_t length);

}  // namespace

void *platform_mem_map(int fd, size_t length, uint32_t base) {
  sim->mem_map_error = EINVAL;
  if (length == 0 || std::find(sim->mem_fds.begin(), sim->mem_fds.end(), fd) == sim->mem_fds.end())
    return PLATFORM_MAP_FAILED;
  // CONFIG_IO_STRICT_DEVMEM: the pinctrl driver has claimed the GPIO block.
  if (sim->world.dev_mem_strict && covers_gpio_block(base, length)) {
    sim->mem_map_error = EPERM;
    return PLATFORM_MAP_FAILED;
  }
  // Address space only: every access goes through platform_mmio_*.
  void *p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return PLATFORM_MAP_FAILED;
  sim->mappings.push_back({reinterpret_cast<uintptr_t>(p), length, base});
  return p;
}

int platform_mem_map_error() { return sim->mem_map_error; }

void platform_mem_unmap(void *mapping, size_t length) {
  auto &maps = sim->mappings;
  for (auto it = maps.begin(); it != maps.end(); ++it) {
    if (it->start == reinterpret_cast<uintptr_t>(mapping)) {
      munmap(mapping, it->length);
      maps.erase(it);
      return;
    }
  }
  (void)length;
}

namespace {

constexpr uint32_t GPIO_OFFSET = 0x200000;
constexpr uint32_t BSC1_OFFSET = 0x804000;

// The world's peripheral range, by the same rule the tool reads it with.
bool peripheral_range(uint64_t *base, uint64_t *length) {
  const auto &r = sim->world.soc_ranges;
  if (!sim->world.has_ranges || r.size() < 2) return false;
  if (r[1] != 0) {
    if (r.size() < 3) return false;
    *base = r[1];
    *length = r[2];
  } else {
    if (r.size() < 4) return false;
    *base = r[2];
    *length = r[3];
  }
  return true;
}

bool covers_gpio_block(uint64_t base, size_t length) {
  uint64_t range_base = 0, range_length = 0;
  if (!peripheral_range(&range_base, &range_length)) return false;
  uint64_t gpio = range_base + GPIO_OFFSET;
  return base < gpio + 6 * 4 && gpio < base + length;
}

// The physical address of a mapped register; exits when `reg` lies outside
// every live mapping, as that would be a wild access on a real Pi.
uint64_t physical(volatile uint32_t *reg, const char *what) {
  uintptr_t p = reinterpret_cast<uintptr_t>(reg);
  for (const SimMapping &m : sim->mappings)
    if (p >= m.start && p + 4 <= m.start + m.length) return uint64_t(m.base) + (p - m.start);
  fflush(stdout);
  fprintf(stderr, "tarnlet-sim: register access outside the mapped window (%s at %p)\n", what,
          static_cast<void *>(const_cast<uint32_t *>(reg)));
  exit(3);
}

enum class Block { None, Gpio, Bsc1 };

Block decode(uint64_t phys, uint32_t *offset) {
  uint64_t base = 0, length = 0;
  if (!peripheral_range(&base, &length) || phys < base || phys >= base + length || phys % 4 != 0) return Block::None;
  uint64_t off = phys - base;
  if (off >= GPIO_OFFSET && off < GPIO_OFFSET + 6 * 4) {
    *offset = uint32_t(off - GPIO_OFFSET);
    return Block::Gpio;
  }
  if (off >= BSC1_OFFSET && off < BSC1_OFFSET + 0x20) {
    *offset = uint32_t(off - BSC1_OFFSET);
    return Block::Bsc1;
  }
  return Block::None;
}

}  // namespace

uint32_t platform_mmio_read32(volatile uint32_t *reg) {
  SimAccess access;
  uint32_t offset = 0;
  switch (decode(physical(reg, "read"), &offset)) {
    case Block::Gpio: return sim->gpfsel[offset / 4];
    case Block::Bsc1:
      sim->bsc.now_unix_us = sim_unix_us();
      return sim->bsc.read(offset, sim_elapsed_ns());
    case Block::None: return 0;
  }
  return 0;
}

void platform_mmio_write32(volatile uint32_t *reg, uint32_t value) {
  SimAccess access;
  uint32_t offset = 0;
  switch (decode(physical(reg, "write"), &offset)) {
    case Block::Gpio: sim->gpfsel[offset / 4] = value & 0x3FFFFFFF; break;
    case Block::Bsc1:
      sim->bsc.now_unix_us = sim_unix_us();
      sim->bsc.write(offset, value, sim_elapsed_ns());
      break;
    case Block::None: break;
  }
}

// ---- time ------------------------------------------------------------------

void platform_usleep(unsigned us) {
  {
    SimAccess access;
    if (sim->bus.tracing()) sim->bus.record({{"op", "sleep"}, {"t_us", sim_unix_us()}, {"us", us}});
  }
  sim_pass_time(us);
}

void sim_pass_time(unsigned us) {
  {
    SimAccess access;
    if (!sim->realtime) {
      sleep_virtual(int64_t(us) * 1000);
      return;
    }
  }
  if (sim->live && sim->live->locked) {  // no run waits out a real sleep
    live_push(*sim->live, *sim);
    live_unlock(*sim->live);
  }
  usleep(us);
}

time_t platform_time() { return time_t(unix_seconds(platform_time_us())); }

int64_t platform_time_us() {
  SimAccess access;
  return sim_unix_us();
}

// The world's own time since its live state began, which the shell's date
// does not move.
int64_t platform_monotonic_us() { return sim_elapsed_ns() / 1000; }

bool platform_localtime(time_t t, struct tm *out) { return localtime_r(&t, out) != nullptr; }

// ---- the shell -------------------------------------------------------------

namespace {

bool digits(const std::string &s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// `date -s +%Y%m%d%T -s "YYYYMMDD H:M:S"`: the last -s sets the local time.
bool parse_date_command(const std::string &cmd, struct tm *tm) {
  static const std::string head = "date -s +%Y%m%d%T -s \"";
  if (cmd.compare(0, head.size(), head) != 0 || cmd.size() < head.size() + 2 || cmd.back() != '"') return false;
  std::string arg = cmd.substr(head.size(), cmd.size() - head.size() - 1);
  if (arg.size() < 9 || !digits(arg, 0, 8) || arg[8] != ' ') return false;
  int field[3];
  size_t pos = 9;
  for (int i = 0; i < 3; i++) {
    size_t start = pos;
    while (pos < arg.size() && arg[pos] >= '0' && arg[pos] <= '9' && pos - start < 2) pos++;
    if (pos == start) return false;
    field[i] = std::stoi(arg.substr(start, pos - start));
    if (i < 2) {
      if (pos >= arg.size() || arg[pos] != ':') return false;
      pos++;
    }
  }
  if (pos != arg.size()) return false;
  *tm = {};
  tm->tm_year = std::stoi(arg.substr(0, 4)) - 1900;
  tm->tm_mon = std::stoi(arg.substr(4, 2)) - 1;
  tm->tm_mday = std::stoi(arg.substr(6, 2));
  tm->tm_hour = field[0];
  tm->tm_min = field[1];
  tm->tm_sec = field[2];
  tm->tm_isdst = -1;
  return true;
}

}  // namespace

int platform_system(const char *command) {
  SimAccess access;
  std::string cmd = command ? command : "";
  sim->bus.record({{"op", "shell"}, {"t_us", sim_unix_us()}, {"command", cmd}, {"exit", sim->world.shell_exit}});
  struct tm tm {};
  if (parse_date_command(cmd, &tm)) {
    struct tm want = tm;
    time_t t = mktime(&tm);
    // GNU date refuses a time that does not exist (2026-02-30, 25:00:00).
    bool valid = t != time_t(-1) && tm.tm_year == want.tm_year && tm.tm_mon == want.tm_mon &&
                 tm.tm_mday == want.tm_mday && tm.tm_hour == want.tm_hour && tm.tm_min == want.tm_min &&
                 tm.tm_sec == want.tm_sec;
    int64_t now_us = int64_t(t) * 1000000;
    if (valid && now_us >= MIN_UNIX_US && now_us <= MAX_UNIX_US)
      sim->unix_base_us = now_us - sim_elapsed_ns() / 1000;
  }
  return sim->world.shell_exit;
}

// ---- the bus-lock semaphore ------------------------------------------------

struct PlatformSem {
  sem_t *sem;
  long long tries = 0;
  bool taken = false;
  bool posted = false;
  bool unlock_recorded = false;
};

namespace {

PlatformSem *wrap(sem_t *s) {
  if (s == SEM_FAILED) return nullptr;
  return new PlatformSem{s};
}

// The "lock" entry is opened at the first try and completed as the tries go;
// it is the run's, in the world's state, until the bus is taken or given up.
void note_try(PlatformSem *p) {
  if (p->taken) return;
  Participant *me = sim_me(*sim);
  if (++p->tries == 1 && me && sim->bus.tracing()) {
    me->lock = LockEntry{};
    me->lock.index = sim->bus.reserve();
    me->lock.t_us = sim_unix_us();
  }
  if (me && me->lock.index >= 0) me->lock.tries = p->tries;
}

}  // namespace

PlatformSem *platform_sem_create(const char *, unsigned mode, unsigned value) {
  if (sim->world.lock_open_fails) return nullptr;
  return wrap(sem_open(sim->sem_name.c_str(), O_CREAT | O_EXCL, mode_t(mode), value));
}

PlatformSem *platform_sem_open(const char *) {
  if (sim->world.lock_open_fails) return nullptr;
  return wrap(sem_open(sim->sem_name.c_str(), 0));
}

bool platform_sem_trywait(PlatformSem *sem) {
  SimAccess access;
  note_try(sem);
  bool ok = sem_trywait(sem->sem) == 0;
  if (ok && !sem->taken) {
    sem->taken = true;
    if (Participant *me = sim_me(*sim); me && me->lock.index >= 0) {
      me->lock.taken = true;
      me->lock.taken_us = sim_unix_us();
      me->lock.taken_at = sim->trace_next;
      sim_close_lock_entry(*sim, *me);
    }
    sim->publish_due = true;
  }
  return ok;
}

namespace {

// The "unlock" entry takes its place as the semaphore is raised: from then
// on another run may take the bus.
void record_unlock(PlatformSem *sem) {
  sem->unlock_recorded = true;
  if (sim->bus.tracing()) sim->bus.record({{"op", "unlock"}, {"t_us", sim_unix_us()}, {"posted", sem->posted}});
}

}  // namespace

void platform_sem_post(PlatformSem *sem) {
  SimAccess access;
  sem_post(sem->sem);
  sem->posted = true;
  if (sem->tries > 0 && !sem->unlock_recorded) record_unlock(sem);
}

int platform_sem_getvalue(PlatformSem *sem) {
  int v = 0;
  return sem_getvalue(sem->sem, &v) == 0 ? v : -1;
}

void platform_sem_close(PlatformSem *sem) {
  SimAccess access;
  sim->publish_due = true;  // the transaction is over
  if (Participant *me = sim_me(*sim)) sim_close_lock_entry(*sim, *me);
  if (sem->tries > 0 && !sem->unlock_recorded) record_unlock(sem);
  sem_close(sem->sem);
  delete sem;
}

// ---- the companion lock file -----------------------------------------------

// The bus lock's file, or another lock file of the world's own beside it.
int platform_lockfile_open(const char *name) {
  std::string path = sim->lock_file;
  std::string n = name ? name : "";
  if (n != "sem_i2c_tarnlet" && !n.empty() && n.find('/') == std::string::npos) {
    path += "." + n;
    sim->other_lock_files.insert(path);
  }
  return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

bool platform_lockfile_lock(int fd, bool wait) {
  int r;
  do r = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  while (r != 0 && errno == EINTR);
  return r == 0;
}

void platform_lockfile_unlock(int fd) { flock(fd, LOCK_UN); }

void platform_lockfile_close(int fd) { close(fd); }
