// What the operating system gives tarnlet: the device-tree ranges file,
// /dev/mem and the mapped peripheral registers, the kernel's own I2C adapter
// (its sysfs entries and its /dev/i2c-N node), sleeps, the named bus-lock
// semaphore and its companion lock file, the clock and the shell.
//
// Two implementations exist and one is chosen at link time: the real one
// (platform/platform_real.cpp, linked into `tarnlet`) and the simulated Pi
// (sim/, linked into `tarnlet-sim` and the tests). Nothing above this header
// knows which one it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// ---- the process -----------------------------------------------------------

// The first call of the program, before the command line is parsed: settings
// of the process that every later call relies on.
void platform_process_init();

// ---- device tree -----------------------------------------------------------

// Where a Raspberry Pi's kernel shows them (the real platform's defaults, and
// the names the tool's messages give).
constexpr const char *PLATFORM_RANGES_PATH = "/proc/device-tree/soc/ranges";
constexpr const char *PLATFORM_MEM_PATH = "/dev/mem";

// An open /proc/device-tree/soc/ranges, or nullptr.
struct PlatformFile;

PlatformFile *platform_ranges_open();
// Seeks to `offset` and reads up to `n` bytes; returns the count read.
size_t platform_file_read_at(PlatformFile *file, long offset, void *buf, size_t n);
void platform_file_close(PlatformFile *file);
// Whether /proc/device-tree/compatible (NUL-separated names) lists `name`.
bool platform_dt_compatible(const char *name);
// The `status` property of the device-tree node `node` (its path below
// /proc/device-tree: "soc/i2c@7e804000") in `out`, without its NUL, or ""
// when the node has none. False when there is no such node.
bool platform_dt_node_status(const char *node, char *out, size_t size);

// ---- privileges ------------------------------------------------------------

unsigned platform_geteuid();

// ---- /dev/mem and the registers --------------------------------------------

// The unmapped marker: what platform_mem_map returns on failure.
extern void *const PLATFORM_MAP_FAILED;

// Opens /dev/mem read-write and synchronous; a descriptor, or -1 with errno
// set: EACCES when the process is not root, ENOENT when there is no
// /dev/mem.
int platform_mem_open();
void platform_mem_close(int fd);
// Maps `length` bytes of physical memory at `base` (page-aligned), shared,
// read-write. PLATFORM_MAP_FAILED with errno set on failure: EPERM when the
// kernel refuses pages a driver has claimed (CONFIG_IO_STRICT_DEVMEM: any
// mapping that covers the GPIO block), EINVAL for an unaligned `base`.
void *platform_mem_map(int fd, size_t length, uint32_t base);
void platform_mem_unmap(void *mapping, size_t length);

// One 32-bit volatile access to a mapped register, with a data memory barrier
// before and after it.
uint32_t platform_mmio_read32(volatile uint32_t *reg);
void platform_mmio_write32(volatile uint32_t *reg, uint32_t value);

// ---- the kernel's I2C adapter (i2c-dev) --------------------------------------
// Calls that can fail return 0 or the errno of the failure.

// Whether a driver is bound to the platform device `device` (BSC1's, named
// after its physical address: "3f804000.i2c"): its sysfs folder has a
// `driver` link.
bool platform_i2c_device_bound(const char *device);
// N of the adapter folder `i2c-N` in that device's sysfs folder, or -1.
int platform_i2c_device_adapter(const char *device);

// Opens /dev/i2c-N read-write: the descriptor in *fd, or the errno.
int platform_i2c_open(int adapter, int *fd);
void platform_i2c_close(int fd);
// I2C_FUNCS: the adapter's functionality mask (the I2C_FUNC_ bits of
// <linux/i2c.h>).
int platform_i2c_funcs(int fd, unsigned long *funcs);
// I2C_TIMEOUT: how long a transfer may take, in units of 10 ms.
int platform_i2c_set_timeout(int fd, int tens_of_ms);
// I2C_SLAVE: EBUSY when a kernel driver has claimed `address`.
int platform_i2c_check_address(int fd, int address);
// One I2C_RDWR call with one message: START, the 7-bit address, `length`
// bytes written from or read into `bytes`, STOP.
int platform_i2c_transfer(int fd, int address, bool read, uint8_t *bytes, int length);

// ---- time ------------------------------------------------------------------

// The RTC counts to 2099: a 32-bit time_t would end in 2038.
static_assert(sizeof(time_t) == 8, "build with _TIME_BITS=64 (and _FILE_OFFSET_BITS=64)");

void platform_usleep(unsigned us);
// The system clock, seconds since the epoch, as time() gives it.
time_t platform_time();
// The system clock in microseconds since the epoch.
int64_t platform_time_us();
// A clock that only moves forward, in microseconds from an arbitrary start:
// for measuring waits while the system clock may be set.
int64_t platform_monotonic_us();
// localtime() of the system's time zone; false when it cannot convert.
bool platform_localtime(time_t t, struct tm *out);

// ---- the clock's records ---------------------------------------------------

// The UTC offset the RTC's time was last set in, as tarnlet records it (the
// RTC itself knows nothing of zones), and systemd-timesyncd's stamp, whose
// modification time is the time it last saved.
constexpr const char *PLATFORM_RTC_OFFSET_PATH = "/var/lib/tarnlet/rtc-offset";
constexpr const char *PLATFORM_TIMESYNC_CLOCK_PATH = "/var/lib/systemd/timesync/clock";
// Where they are on this platform; nullptr where there is none.
const char *platform_rtc_offset_path();
const char *platform_timesync_clock_path();

// ---- the shell -------------------------------------------------------------

// Runs `command` through /bin/sh, its standard output on the descriptor of
// `out` (flushed first, so that what it prints comes after what the tool
// printed there); its exit code, or -1 when it could not run or did not exit
// normally.
int platform_system(const char *command, FILE *out);

// ---- the bus-lock semaphore ------------------------------------------------

struct PlatformSem;  // an open named semaphore

// sem_open(name, O_CREAT | O_EXCL, mode, value); nullptr with errno set on
// failure (EEXIST when it exists already).
PlatformSem *platform_sem_create(const char *name, unsigned mode, unsigned value);
// sem_open(name, 0); nullptr with errno set on failure (ENOENT: there is
// none; EACCES: this user may not use it).
PlatformSem *platform_sem_open(const char *name);
// sem_trywait: true when the count was decremented.
bool platform_sem_trywait(PlatformSem *sem);
void platform_sem_post(PlatformSem *sem);
// sem_getvalue; -1 when it cannot be read.
int platform_sem_getvalue(PlatformSem *sem);
void platform_sem_close(PlatformSem *sem);
// The file that holds the named semaphore ("/dev/shm/sem.NAME"), for
// platform_lock_grant and for messages.
void platform_sem_path(const char *name, char *out, size_t size);

// ---- the lock files ----------------------------------------------------------
// Advisory locks (flock) beside the semaphore: the bus lock's companion,
// held by a live tarnlet for the whole of each bus transaction, and the
// locks of longer sequences. The kernel drops a lock when its holder dies,
// so a waiter that can take it knows no live tarnlet holds it.

// The file of the lock `name` (the bus lock's companion has the semaphore's
// name), for messages.
void platform_lockfile_path(const char *name, char *out, size_t size);
// Opens the lock file `name`, creating it with `mode` and group `gid` (-1:
// the creator's own) when there is none. A descriptor, or -1 with the errno
// in *error: EACCES when this user may not open it, EPERM when the file is
// not one a tarnlet run would make (not a regular file, or owned by a user
// who is neither root, this user, nor in the group `gid`).
int platform_lockfile_open(const char *name, unsigned mode, int gid, int *error);
// Takes the lock exclusively; waits for it when `wait` is true. True when held.
bool platform_lockfile_lock(int fd, bool wait);
// Takes the lock shared, without waiting. True when held.
bool platform_lockfile_share(int fd);
void platform_lockfile_unlock(int fd);
void platform_lockfile_close(int fd);

// ---- who may use the locks ---------------------------------------------------

// The gid of the group `name`, or -1 when the system has none.
int platform_group_id(const char *name);
// Gives the file at `path` `mode` and the group `gid` (-1: leaves the group)
// where this user owns it; a file of another owner is left as it is. 0, or
// the errno of the failure.
int platform_lock_grant(const char *path, unsigned mode, int gid);
// The owner, group and permission bits of the file at `path`; false when it
// cannot be seen.
struct PlatformOwner {
  unsigned uid, gid, mode;
};
bool platform_lock_owner(const char *path, PlatformOwner *out);

// ---- programs, login sessions, uptime --------------------------------------

// How a program's run ended.
enum class RunEnd : unsigned char {
  Exited,      // value: its exit code
  NotStarted,  // value: the errno (ENOENT: there is no such program)
  Signalled,   // value: the signal that ended it
  TimedOut,    // value: the time limit in ms; it was killed then
};
struct PlatformRunEnd {
  RunEnd how;
  int value;
};

// Runs the program at the fixed path `path` (never looked up in PATH) with
// `argv` (argv[0] first, null-terminated), its standard input from
// /dev/null, in an environment of a fixed PATH and the caller's TZ alone (as
// platform_system gives `date`). Up to `capacity` - 1 bytes of its standard
// output land in `out`, NUL-terminated; its standard error is the tool's
// when `keep_stderr`, else discarded. A run that lasts longer than
// `time_limit_ms` is killed. Its exit code, or -1 when it could not run or
// did not exit normally; how it ended in *end.
int platform_run(const char *path, const char *const argv[], char *out, size_t capacity,
                 bool keep_stderr, int time_limit_ms, PlatformRunEnd *end);

// Whether systemd-logind runs: it keeps /run/systemd/seats/ while it does
// (systemd's own programs ask the same way). Without it no shutdown
// inhibitor can be held.
bool platform_logind_running();

// The time since the system booted, suspend included (CLOCK_BOOTTIME), in
// microseconds.
int64_t platform_uptime_us();

// An open login session: a user on a terminal (utmp's USER_PROCESS entry
// whose process is alive).
struct PlatformSession {
  char user[33];
  char line[33];  // the terminal under /dev: "tty1", "pts/0"
};
// Up to `max` open sessions into `out`; their count.
int platform_login_sessions(PlatformSession *out, int max);
// Writes `text` to the session's terminal, as wall does; false when it
// cannot (not a terminal, gone, would block).
bool platform_tell_session(const char *line, const char *text);

// The flag that marks a shutdown as the schedule's sleep, under /run: it
// goes with the next boot. Creates (`on`) or removes it; false on failure.
bool platform_schedule_flag(bool on);
// Where it lies (for messages).
const char *platform_schedule_flag_path();
