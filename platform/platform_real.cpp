// The real platform: the operating system of a Raspberry Pi.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // peripheral bases above 2 GiB on 32-bit ARM
#endif

#include "platform/platform.h"
#include "platform/platform_real.h"
#include "platform/arm_barrier.h"
#include "platform/lock_access.h"
#include "platform/program_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <utmpx.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

RealPlatformPaths real_platform_paths;

// ARMv6 code runs on every Pi; every later architecture has dmb.
#if defined(__arm__) && !(defined(__ARM_ARCH) && __ARM_ARCH >= 7)
#define TARNLET_BARRIER_AT_RUN_TIME 1
#else
#define TARNLET_BARRIER_AT_RUN_TIME 0
#endif

namespace {
#if TARNLET_BARRIER_AT_RUN_TIME
void choose_barrier();
#else
void choose_barrier() {}
#endif
}  // namespace

void *const PLATFORM_MAP_FAILED = MAP_FAILED;

namespace {

// A data memory barrier around every peripheral access: the BCM283x
// peripherals are not ordered with respect to each other otherwise.
inline void memory_barrier() {
#if defined(__aarch64__)
  __asm__ __volatile__("dmb sy" ::: "memory");
#elif defined(__arm__) && defined(__ARM_ARCH) && __ARM_ARCH >= 7
  __asm__ __volatile__("dmb" ::: "memory");
#else
  std::atomic_thread_fence(std::memory_order_seq_cst);
  __asm__ __volatile__("" ::: "memory");
#endif
}

// The semaphore's name as sem_open gets it; nullptr when it is too long.
const char *sem_name_of(const char *name) {
  if (*real_platform_paths.sem_prefix == 0) return name;
  static char full[NAME_MAX];
  int n = snprintf(full, sizeof full, "%s%s", real_platform_paths.sem_prefix, name);
  return n >= 0 && size_t(n) < sizeof full ? full : nullptr;
}

}  // namespace

// ---- the process -----------------------------------------------------------

// The kernel may defer a sleep's wake-up by the timer slack, 50 us unless
// set: on a firmware update's tens of thousands of short sleeps that alone
// adds seconds.
void platform_process_init() {
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  choose_barrier();
}

// ---- device tree -----------------------------------------------------------

// Read with pread: one system call a field, no stdio buffer to fill and
// throw away on every transaction.
struct PlatformFile {
  int fd;
};

PlatformFile *platform_ranges_open() {
  int fd = open(real_platform_paths.ranges, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto *file = static_cast<PlatformFile *>(malloc(sizeof(PlatformFile)));
  if (!file) {
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  return file;
}

size_t platform_file_read_at(PlatformFile *file, long offset, void *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(file->fd, static_cast<char *>(buf) + got, n - got, off_t(offset) + off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  return got;
}

void platform_file_close(PlatformFile *file) {
  close(file->fd);
  free(file);
}

bool platform_dt_compatible(const char *name) {
  int fd = open(real_platform_paths.compatible, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  PlatformFile file = {fd};
  size_t n = platform_file_read_at(&file, 0, text, sizeof text - 1);
  close(fd);
  text[n] = 0;
  for (size_t at = 0; at < n; at += strlen(text + at) + 1)
    if (strcmp(text + at, name) == 0) return true;
  return false;
}

bool platform_dt_node_status(const char *node, char *out, size_t size) {
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "%s%s", real_platform_paths.device_tree, node);
  struct stat st;
  if (size == 0 || n < 0 || size_t(n) >= sizeof path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  out[0] = 0;
  if (size_t(n) + sizeof "/status" > sizeof path) return true;
  strcat(path, "/status");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  PlatformFile file = {fd};
  size_t got = platform_file_read_at(&file, 0, out, size - 1);
  close(fd);
  out[got] = 0;  // the property ends in a NUL of its own
  return true;
}

unsigned platform_geteuid() { return geteuid(); }

// ---- /dev/mem ----------------------------------------------------------------

int platform_mem_open() { return open(real_platform_paths.mem, O_RDWR | O_SYNC | O_CLOEXEC); }
void platform_mem_close(int fd) { close(fd); }

// The tool asks for 4 KiB pages; a kernel with larger pages (16 or 64 KiB on
// some arm64 kernels) maps only at its own page boundaries, so the mapping
// starts at the system page that holds `base`.
namespace {
size_t page_lead(uintptr_t address) { return address % size_t(sysconf(_SC_PAGESIZE)); }
}  // namespace

void *platform_mem_map(int fd, size_t length, uint32_t base) {
  size_t lead = page_lead(base);
  void *m = mmap(nullptr, length + lead, PROT_READ | PROT_WRITE, MAP_SHARED | real_platform_paths.mem_map_flags, fd,
                 off_t(base - lead));
  return m == MAP_FAILED ? MAP_FAILED : static_cast<char *>(m) + lead;
}

void platform_mem_unmap(void *mapping, size_t length) {
  size_t lead = page_lead(reinterpret_cast<uintptr_t>(mapping));
  munmap(static_cast<char *>(mapping) - lead, length + lead);
}

#if TARNLET_BARRIER_AT_RUN_TIME
// An ARMv6 build runs on every Pi: the barrier is that of the CPU it finds
// (platform/arm_barrier.h). Each barrier has accessors of its own, so that
// the only code holding a dmb is the pair named *_dmb, which only an ARMv7 or
// later CPU is ever sent to. The dmb is given by its encoding (ARM state),
// which the ARMv6 assembler would refuse by name.
#if defined(__thumb__)
#error "the ARMv6 barrier accessors are written for ARM state (-marm)"
#endif
#define TARNLET_CP15_BARRIER() __asm__ __volatile__("mcr p15, 0, %0, c7, c10, 5" ::"r"(0) : "memory")
#define TARNLET_DMB_BARRIER() __asm__ __volatile__(".inst 0xf57ff05f" ::: "memory")

__attribute__((noinline)) uint32_t platform_mmio_read32_cp15(volatile uint32_t *reg) {
  TARNLET_CP15_BARRIER();
  uint32_t v = *reg;
  TARNLET_CP15_BARRIER();
  return v;
}

__attribute__((noinline)) void platform_mmio_write32_cp15(volatile uint32_t *reg, uint32_t value) {
  TARNLET_CP15_BARRIER();
  *reg = value;
  TARNLET_CP15_BARRIER();
}

__attribute__((noinline)) uint32_t platform_mmio_read32_dmb(volatile uint32_t *reg) {
  TARNLET_DMB_BARRIER();
  uint32_t v = *reg;
  TARNLET_DMB_BARRIER();
  return v;
}

__attribute__((noinline)) void platform_mmio_write32_dmb(volatile uint32_t *reg, uint32_t value) {
  TARNLET_DMB_BARRIER();
  *reg = value;
  TARNLET_DMB_BARRIER();
}

namespace {

uint32_t (*mmio_read32)(volatile uint32_t *) = platform_mmio_read32_cp15;
void (*mmio_write32)(volatile uint32_t *, uint32_t) = platform_mmio_write32_cp15;
ArmBarrier barrier_in_use = ArmBarrier::Cp15;

void choose_barrier() {
  barrier_in_use = arm_barrier_for(reinterpret_cast<const char *>(getauxval(AT_PLATFORM)));
  bool dmb = barrier_in_use == ArmBarrier::Dmb;
  mmio_read32 = dmb ? platform_mmio_read32_dmb : platform_mmio_read32_cp15;
  mmio_write32 = dmb ? platform_mmio_write32_dmb : platform_mmio_write32_cp15;
}

}  // namespace

uint32_t platform_mmio_read32(volatile uint32_t *reg) { return mmio_read32(reg); }
void platform_mmio_write32(volatile uint32_t *reg, uint32_t value) { mmio_write32(reg, value); }
const char *platform_barrier_name() { return barrier_in_use == ArmBarrier::Dmb ? "dmb" : "cp15"; }

#else

uint32_t platform_mmio_read32(volatile uint32_t *reg) {
  memory_barrier();
  uint32_t v = *reg;
  memory_barrier();
  return v;
}

void platform_mmio_write32(volatile uint32_t *reg, uint32_t value) {
  memory_barrier();
  *reg = value;
  memory_barrier();
}

#if defined(__aarch64__) || defined(__arm__)
const char *platform_barrier_name() { return "dmb"; }
#else
const char *platform_barrier_name() { return "fence"; }
#endif

#endif

// ---- the kernel's I2C adapter ------------------------------------------------

namespace {

// The sysfs path of `name` inside the platform device's folder; false when
// it does not fit.
bool device_path(char (&path)[PATH_MAX], const char *device, const char *name) {
  int n = snprintf(path, sizeof path, "%s%s/%s", real_platform_paths.platform_devices, device, name);
  return n >= 0 && size_t(n) < sizeof path;
}

int ioctl_result(int r) { return r < 0 ? errno : 0; }

}  // namespace

bool platform_i2c_device_bound(const char *device) {
  char path[PATH_MAX];
  struct stat st;
  return device_path(path, device, "driver") && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int platform_i2c_device_adapter(const char *device) {
  char path[PATH_MAX];
  if (!device_path(path, device, "")) return -1;
  DIR *dir = opendir(path);
  if (!dir) return -1;
  int found = -1;
  while (struct dirent *e = readdir(dir)) {
    // "i2c-N" exactly: N decimal, no sign, no leading zero.
    const char *n = e->d_name;
    if (strncmp(n, "i2c-", 4) != 0 || n[4] < '0' || n[4] > '9' || (n[4] == '0' && n[5] != 0)) continue;
    char *end = nullptr;
    long v = strtol(n + 4, &end, 10);
    if (*end == 0 && v <= INT_MAX) {
      found = int(v);
      break;
    }
  }
  closedir(dir);
  return found;
}

int platform_i2c_open(int adapter, int *fd) {
  char path[PATH_MAX];
  int n = snprintf(path, sizeof path, "%s%d", real_platform_paths.i2c_node, adapter);
  if (n < 0 || size_t(n) >= sizeof path) return ENAMETOOLONG;
  // O_NOCTTY: should the path lead to a terminal, it must not become the
  // controlling terminal of a run without one (a service, a shutdown hook).
  *fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*fd < 0) return errno;
  // Anything but a character device is not an adapter node.
  struct stat st;
  if (fstat(*fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    close(*fd);
    *fd = -1;
    return ENOTTY;
  }
  return 0;
}

void platform_i2c_close(int fd) { close(fd); }

int platform_i2c_funcs(int fd, unsigned long *funcs) { return ioctl_result(ioctl(fd, I2C_FUNCS, funcs)); }

int platform_i2c_set_timeout(int fd, int tens_of_ms) {
  return ioctl_result(ioctl(fd, I2C_TIMEOUT, (unsigned long)tens_of_ms));
}

int platform_i2c_check_address(int fd, int address) {
  return ioctl_result(ioctl(fd, I2C_SLAVE, (unsigned long)address));
}

int platform_i2c_transfer(int fd, int address, bool read, uint8_t *bytes, int length) {
  struct i2c_msg msg = {};
  msg.addr = __u16(address);
  msg.flags = read ? I2C_M_RD : 0;
  msg.len = __u16(length);
  msg.buf = bytes;
  struct i2c_rdwr_ioctl_data data = {&msg, 1};
  int r = ioctl(fd, I2C_RDWR, &data);
  if (r < 0) return errno;
  return r == 1 ? 0 : EIO;  // one message asked for, one must have run
}

// ---- time ------------------------------------------------------------------

void platform_usleep(unsigned us) { usleep(us); }
time_t platform_time() { return time(nullptr); }

namespace {

int64_t clock_us(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int64_t platform_time_us() { return clock_us(CLOCK_REALTIME); }

int64_t platform_monotonic_us() { return clock_us(CLOCK_MONOTONIC); }

bool platform_localtime(time_t t, struct tm *out) { return localtime_r(&t, out) != nullptr; }

// ---- the shell -------------------------------------------------------------

const char *platform_rtc_offset_path() { return real_platform_paths.rtc_offset; }
const char *platform_timesync_clock_path() { return real_platform_paths.timesync_clock; }

int platform_system(const char *command, FILE *out) {
  // As root, the caller's PATH would choose which program runs: a fixed one, and TZ kept for date.
  static char safe_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char *env[] = {safe_path, nullptr, nullptr};
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, "TZ=", 3) == 0) env[1] = *e;
  char sh[] = "sh", dash_c[] = "-c";
  char *argv[] = {sh, dash_c, const_cast<char *>(command), nullptr};
  fflush(out);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int out_fd = fileno(out);
  if (out_fd >= 0 && out_fd != STDOUT_FILENO)
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  pid_t pid;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// ---- programs ----------------------------------------------------------------

int platform_run(const char *path, const char *const argv[], char *out, size_t capacity,
                 bool keep_stderr, int time_limit_ms, PlatformRunEnd *end) {
  static char safe_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char *env[] = {safe_path, nullptr, nullptr};
  for (char **e = environ; e && *e; e++)
    if (strncmp(*e, "TZ=", 3) == 0) env[1] = *e;
  return program_run(path, argv, env, out, capacity, keep_stderr, time_limit_ms, end);
}

bool platform_logind_running() { return access("/run/systemd/seats/", F_OK) == 0; }

int64_t platform_uptime_us() { return clock_us(CLOCK_BOOTTIME); }

// ---- login sessions -------------------------------------------------------------

int platform_login_sessions(PlatformSession *out, int max) {
  int count = 0;
  setutxent();
  for (struct utmpx *u; count < max && (u = getutxent()) != nullptr;) {
    if (u->ut_type != USER_PROCESS || u->ut_line[0] == 0) continue;
    // utmp keeps the entries of sessions whose process died without
    // logging out.
    if (u->ut_pid <= 0 || (kill(u->ut_pid, 0) != 0 && errno == ESRCH)) continue;
    PlatformSession &s = out[count++];
    snprintf(s.user, sizeof s.user, "%.*s", int(sizeof u->ut_user), u->ut_user);
    snprintf(s.line, sizeof s.line, "%.*s", int(sizeof u->ut_line), u->ut_line);
  }
  endutxent();
  return count;
}

bool platform_tell_session(const char *line, const char *text) {
  // utmp names a terminal under /dev; nothing that climbs out of it.
  if (!line || !*line || line[0] == '/' || strstr(line, "..")) return false;
  char path[64];
  int n = snprintf(path, sizeof path, "/dev/%s", line);
  if (n < 0 || size_t(n) >= sizeof path) return false;
  int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && isatty(fd);
  size_t length = strlen(text);
  if (ok) ok = write(fd, text, length) == ssize_t(length);
  close(fd);
  return ok;
}

// ---- the schedule's flag ----------------------------------------------------------

const char *platform_schedule_flag_path() { return TARNLET_SCHEDULE_FLAG; }

bool platform_schedule_flag(bool on) {
  if (!on) return unlink(TARNLET_SCHEDULE_FLAG) == 0 || errno == ENOENT;
  // The folder under /run is root's; one that is a link, or anyone else's,
  // is not used.
  char folder[PATH_MAX];
  snprintf(folder, sizeof folder, "%s", TARNLET_SCHEDULE_FLAG);
  char *slash = strrchr(folder, '/');
  if (slash && slash != folder) {
    *slash = 0;
    if (mkdir(folder, 0755) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)))
      return false;
  }
  int fd = open(TARNLET_SCHEDULE_FLAG, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ---- the semaphore -----------------------------------------------------------

struct PlatformSem {
  sem_t *sem;
};

namespace {

PlatformSem *wrap(sem_t *s) {
  if (s == SEM_FAILED) return nullptr;
  auto *p = static_cast<PlatformSem *>(malloc(sizeof(PlatformSem)));
  if (!p) {
    sem_close(s);
    return nullptr;
  }
  p->sem = s;
  return p;
}

}  // namespace

PlatformSem *platform_sem_create(const char *name, unsigned mode, unsigned value) {
  const char *full = sem_name_of(name);
  if (!full) errno = ENAMETOOLONG;
  return full ? wrap(sem_open(full, O_CREAT | O_EXCL, mode_t(mode), value)) : nullptr;
}

PlatformSem *platform_sem_open(const char *name) {
  const char *full = sem_name_of(name);
  if (!full) errno = ENAMETOOLONG;
  return full ? wrap(sem_open(full, 0)) : nullptr;
}

bool platform_sem_trywait(PlatformSem *sem) { return sem_trywait(sem->sem) == 0; }
void platform_sem_post(PlatformSem *sem) { sem_post(sem->sem); }

int platform_sem_getvalue(PlatformSem *sem) {
  int v = 0;
  if (sem_getvalue(sem->sem, &v) != 0) return -1;
  return v;
}

void platform_sem_close(PlatformSem *sem) {
  sem_close(sem->sem);
  free(sem);
}

void platform_sem_path(const char *name, char *out, size_t size) {
  // glibc keeps a named semaphore as a file in /dev/shm, "sem." before its name.
  const char *full = sem_name_of(name);
  snprintf(out, size, "/dev/shm/sem.%s", full ? full + (*full == '/') : name);
}

// ---- the lock files ----------------------------------------------------------

namespace {

// "/run/lock/NAME.lock"; false when it does not fit.
bool lockfile_path(const char *name, char *out, size_t size) {
  int n = snprintf(out, size, "%s%s.lock", real_platform_paths.lock_dir, name);
  return n >= 0 && size_t(n) < size;
}

}  // namespace

void platform_lockfile_path(const char *name, char *out, size_t size) { lockfile_path(name, out, size); }

int platform_lockfile_open(const char *name, unsigned mode, int gid, int *error) {
  char path[PATH_MAX];
  if (!lockfile_path(name, path, sizeof path)) {
    *error = ENAMETOOLONG;
    return -1;
  }
  // /run/lock is world-writable: never follow a link planted there.
  return lock_access_open(path, mode, gid, error);
}

bool platform_lockfile_lock(int fd, bool wait) {
  int r;
  do {
    r = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (r != 0 && errno == EINTR);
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

// ---- who may use the locks ---------------------------------------------------

int platform_group_id(const char *name) { return lock_access_group_id(name); }
int platform_lock_grant(const char *path, unsigned mode, int gid) { return lock_access_grant(path, mode, gid); }
bool platform_lock_owner(const char *path, PlatformOwner *out) { return lock_access_owner(path, out); }
