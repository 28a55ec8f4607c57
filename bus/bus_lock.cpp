// The cross-process bus lock: a named POSIX semaphore shared with every
// program that uses the same name, and beside it an advisory lock file that
// only tarnlet takes. The kernel drops the file lock when its holder dies,
// which is how a waiter that timed out tells a crashed holder (free the bus)
// from a slow, live one (leave it alone).
#include "bus/bus.h"

#include "platform/platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

const char *const BUS_LOCK_NAME = "sem_i2c_tarnlet";

namespace {

constexpr unsigned LOCK_RETRY_US = 1000;
// A sequence lasts milliseconds to seconds: its waiters look less often.
constexpr unsigned SEQUENCE_RETRY_US = 10000;
// Only a tarnlet that is handing the bus over, or one that has just timed
// out and checks for a live holder, has the lock file for a moment when the
// semaphore is free. Past this many tries something else holds it: the
// transaction goes on under the semaphore alone rather than wait for ever.
constexpr int LOCK_FILE_TRIES = 100;

PlatformSem *lock_sem = nullptr;
bool lock_taken = false;

// The lock file is opened once and kept for the life of the process (the
// descriptor is close-on-exec); only its lock comes and goes with each
// transaction. A firmware update makes tens of thousands of transactions.
int lock_file = -1;
bool lock_file_held = false;

// Tries the lock of an open lock file `tries` times, `pause_us` apart.
bool take_lock_file(int fd, int tries, unsigned pause_us) {
  for (int n = 1;; n++) {
    if (platform_lockfile_lock(fd, false)) return true;
    if (n >= tries) return false;
    platform_usleep(pause_us);
  }
}

int lock_file_descriptor() {
  if (lock_file < 0) lock_file = platform_lockfile_open(BUS_LOCK_NAME);
  return lock_file;
}

// The holder's process id, in the lock file while it holds the lock, so that
// a waiter that times out can say who has the bus. The file is an ordinary
// file of this user's own (platform_lockfile_open makes sure), written in
// place at a fixed width: a reader never sees a shorter number's leftovers.
constexpr size_t PID_FIELD = 12;

void write_holder_pid(int fd) {
  char text[PID_FIELD + 1];
  snprintf(text, sizeof text, "%*ld\n", int(PID_FIELD - 1), long(getpid()));
  if (pwrite(fd, text, PID_FIELD, 0) != ssize_t(PID_FIELD)) return;  // only a hint for waiters
}

// The pid the lock file holds, or 0 when it holds none.
long read_holder_pid(int fd) {
  char text[PID_FIELD + 1] = {};
  if (pread(fd, text, PID_FIELD, 0) != ssize_t(PID_FIELD)) return 0;
  char *end = nullptr;
  long pid = strtol(text, &end, 10);
  return end != text && *end == '\n' && pid > 0 ? pid : 0;
}

void hold_lock_file() {
  lock_file_held =
      lock_file_descriptor() >= 0 && take_lock_file(lock_file, LOCK_FILE_TRIES, LOCK_RETRY_US);
  if (lock_file_held) write_holder_pid(lock_file);
}

void drop_lock_file() {
  if (lock_file_held) platform_lockfile_unlock(lock_file);
  lock_file_held = false;
}

// How many tries the last acquire made before it timed out.
int tries_made = 0;

// After a timeout, on standard error: who holds the bus, and how long it was
// tried for.
void say_lock_held(int fd, bool holder_gone, bool freed) {
  int waited_ms = int((long(tries_made) - 1) * LOCK_RETRY_US / 1000);
  fflush(stdout);
  fprintf(stderr, "tarnlet: bus lock %s: ", BUS_LOCK_NAME);
  const long holder = fd >= 0 && !holder_gone ? read_holder_pid(fd) : 0;
  if (fd < 0)
    fprintf(stderr, "held by a process the lock file cannot tell");
  else if (holder > 0)
    fprintf(stderr, "held by tarnlet process %ld", holder);
  else if (!holder_gone)
    fprintf(stderr, "held by another tarnlet");
  else
    fprintf(stderr, "taken, but by no running tarnlet (one that ended inside a transaction, or "
                    "another program of that name)");
  fprintf(stderr, "; tried %d times over %d ms%s\n", tries_made, waited_ms,
          freed ? "; freed for the next run" : "");
}

// After a timeout: raise a semaphore that a vanished process left taken, but
// never one that a live tarnlet still holds, and never above 1.
void force_release() {
  int fd = lock_file_descriptor();
  bool holder_gone = true;
  if (fd >= 0) holder_gone = platform_lockfile_lock(fd, false);
  bool freed = holder_gone && platform_sem_getvalue(lock_sem) == 0;
  if (freed) platform_sem_post(lock_sem);
  say_lock_held(fd, holder_gone, freed);
  if (fd >= 0 && holder_gone) platform_lockfile_unlock(fd);
}

}  // namespace

Status bus_lock_acquire(int attempts) {
  lock_taken = false;
  // Open the semaphore, or create it free when it does not exist yet.
  // Opening first spares every transaction but the very first a failed
  // exclusive create, which costs glibc a temporary file, a link and an
  // unlink. The create stays exclusive: of two processes that race to make
  // it, one initialises it and the other opens that one.
  lock_sem = platform_sem_open(BUS_LOCK_NAME);
  if (!lock_sem) lock_sem = platform_sem_create(BUS_LOCK_NAME, 0644, 1);
  if (!lock_sem) lock_sem = platform_sem_open(BUS_LOCK_NAME);
  if (!lock_sem) {
    printf("Error: I2C lock error, semaphore %s cannot be opened\n", BUS_LOCK_NAME);
    return 1;
  }
  for (int n = 0;;) {
    if (platform_sem_trywait(lock_sem)) {
      lock_taken = true;
      hold_lock_file();
      return 0;
    }
    if (++n >= attempts) {
      tries_made = n;
      printf("Error: I2C hardware timeout, semaphore %s is stuck\n", BUS_LOCK_NAME);
      return 1;
    }
    platform_usleep(LOCK_RETRY_US);
  }
}

void bus_lock_release() {
  if (!lock_sem) return;
  if (lock_taken) {
    // Post before dropping the file lock: a waiter that finds the file lock
    // free must never find the semaphore still taken by us.
    platform_sem_post(lock_sem);
    drop_lock_file();
  } else {
    force_release();
  }
  platform_sem_close(lock_sem);
  lock_sem = nullptr;
  lock_taken = false;
}

int bus_sequence_lock(const char *name, int attempts) {
  int fd = platform_lockfile_open(name);
  if (fd < 0) return -1;
  if (take_lock_file(fd, attempts, SEQUENCE_RETRY_US)) return fd;
  platform_lockfile_close(fd);
  return -1;
}

void bus_sequence_unlock(int handle) {
  if (handle < 0) return;
  platform_lockfile_unlock(handle);
  platform_lockfile_close(handle);
}
