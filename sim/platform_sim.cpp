// The seam on the simulated Pi: every platform call of the tool, and where
// in the simulator it goes. Each call that reads or changes the world holds
// a SimAccess for its duration (sim/state.h).
#include "platform/platform.h"

#include "bus/bus.h"
#include "platform/lock_access.h"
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

int platform_system(const char *command) {
  SimAccess access;
  return sim_shell(command ? command : "");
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
