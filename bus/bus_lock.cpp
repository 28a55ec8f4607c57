// The cross-process bus lock: a named POSIX semaphore shared with every
// program that uses the same name, and beside it an advisory lock file that
// only tarnlet takes. The kernel drops the file lock when its holder dies,
// which is how a waiter that timed out tells a crashed holder (free the bus)
// from a slow, live one (leave it alone).
//
// Root's runs (the boot's clock restore, the timers) and the users of the
// kernel's adapter share these locks, so each is made with one mode and
// group that let the adapter's users in: 0660 and the group i2c where the
// system has one (the group of /dev/i2c-N on Raspberry Pi OS), else the
// creator's. A run that cannot take a lock says why and sends nothing: a
// run that went on without it would share the bus with the one that holds
// it.
//
// A firmware update holds the board from the bootloader's entry to the
// application's start: the board then takes any register write, another
// run's read-pointer write included, as page data. Every other run takes
// the update's lock shared from its first transaction to its end, so an
// update waits for the runs under way, and a run that meets an update
// waits a little, then fails without touching the bus.
#include "bus/bus.h"

#include "bus/diagnostics.h"
#include "bus/failure_lines.h"
#include "bus/run_state.h"
#include "platform/platform.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Who may use the semaphore and the lock files.
constexpr unsigned BUS_LOCK_MODE = 0660;
const char *const BUS_LOCK_GROUP = "i2c";

// The lock a firmware update holds, and how long the others wait for it:
// an update lasts minutes, a run that waits for it that long would only
// pile up behind the timers' next runs.
const char *const BOARD_HOLD_LOCK = "tarnlet_fw_update";
constexpr int BOARD_HOLD_WAIT_TRIES = 200;  // 2 s, SEQUENCE_RETRY_US apart
// The update waits for the runs under way, which take a second or two.
constexpr int BOARD_HOLD_TAKE_TRIES = 1000;  // 10 s

RunState::Locks &locks() { return run_state.locks; }

// The gid of BUS_LOCK_GROUP, looked up at a run's first lock.
int group_for_locks() {
  if (locks().gid == -2) locks().gid = platform_group_id(BUS_LOCK_GROUP);
  return locks().gid;
}

// Why a lock's file cannot be had, once a run for each file: "tarnlet:
// PATH: REASON (ENAME); owner, group and mode, what to do".
void say_lock_unusable(const char *what, const char *path, int error) {
  char advice[256];
  PlatformOwner owner;
  if (error == EPERM && platform_lock_owner(path, &owner))
    snprintf(advice, sizeof advice,
             "%s: not one a tarnlet run would make (owner uid %u, group %u, mode %04o); remove it",
             what, owner.uid, owner.gid, owner.mode);
  else if (platform_lock_owner(path, &owner))
    snprintf(advice, sizeof advice,
             "%s belongs to uid %u, group %u, mode %04o: run tarnlet as root (which gives it mode %04o%s%s), "
             "or as a member of its group",
             what, owner.uid, owner.gid, owner.mode, BUS_LOCK_MODE, group_for_locks() >= 0 ? " and group " : "",
             group_for_locks() >= 0 ? BUS_LOCK_GROUP : "");
  else
    snprintf(advice, sizeof advice, "%s cannot be had; nothing was sent", what);
  char text[PATH_MAX + 320];
  snprintf(text, sizeof text, "%s: %s (%s); %s", path, strerror(error), diag_errno_name(error).text, advice);
  diag_say_once(Said::LockUnusable, text);
}

int open_lock_file(const char *name, const char *what) {
  int error = 0;
  int fd = platform_lockfile_open(name, BUS_LOCK_MODE, group_for_locks(), &error);
  if (fd < 0) {
    char path[PATH_MAX];
    platform_lockfile_path(name, path, sizeof path);
    say_lock_unusable(what, path, error);
  }
  return fd;
}

// The lock file is opened once and kept for the run (the descriptor is
// close-on-exec); only its lock comes and goes with each transaction. A
// firmware update makes tens of thousands of transactions.

// Tries the lock of an open lock file `tries` times, `pause_us` apart.
bool take_lock_file(int fd, int tries, unsigned pause_us) {
  for (int n = 1;; n++) {
    if (platform_lockfile_lock(fd, false)) return true;
    if (n >= tries) return false;
    platform_usleep(pause_us);
  }
}

int lock_file_descriptor() {
  if (locks().file < 0) locks().file = open_lock_file(BUS_LOCK_NAME, "the bus lock's file");
  return locks().file;
}

// The holder's process id, in the lock file while it holds the lock, so that
// a waiter that times out can say who has the bus. The file is an ordinary
// file that a tarnlet run made (platform_lockfile_open makes sure), written
// in place at a fixed width: a reader never sees a shorter number's
// leftovers.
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

// False when there is no lock file to take: the transaction must not go on.
bool hold_lock_file() {
  if (lock_file_descriptor() < 0) return false;
  locks().file_held = take_lock_file(locks().file, LOCK_FILE_TRIES, LOCK_RETRY_US);
  if (locks().file_held) write_holder_pid(locks().file);
  return true;
}

void drop_lock_file() {
  if (locks().file_held) platform_lockfile_unlock(locks().file);
  locks().file_held = false;
}

// After a timeout, on standard error: who holds the bus, and how long it was
// tried for.
void say_lock_held(int fd, bool holder_gone, bool freed) {
  const int tries = locks().tries_made;
  int waited_ms = int((long(tries) - 1) * LOCK_RETRY_US / 1000);
  const long holder = fd >= 0 && !holder_gone ? read_holder_pid(fd) : 0;
  char who[48];
  if (fd < 0)
    snprintf(who, sizeof who, "held by a process the lock file cannot tell");
  else if (holder > 0)
    snprintf(who, sizeof who, "held by tarnlet process %ld", holder);
  else if (!holder_gone)
    snprintf(who, sizeof who, "held by another tarnlet");
  else
    who[0] = 0;
  diag_sayf_in_order("bus lock %s: %s; tried %d times over %d ms%s", BUS_LOCK_NAME,
                     who[0] ? who
                            : "taken, but by no running tarnlet (one that ended inside a transaction, or "
                              "another program of that name)",
                     tries, waited_ms, freed ? "; freed for the next run" : "");
}

// After a timeout: raise a semaphore that a vanished process left taken, but
// never one that a live tarnlet still holds, and never above 1.
void force_release() {
  int fd = lock_file_descriptor();
  bool holder_gone = true;
  if (fd >= 0) holder_gone = platform_lockfile_lock(fd, false);
  bool freed = holder_gone && platform_sem_getvalue(locks().sem) == 0;
  if (freed) platform_sem_post(locks().sem);
  say_lock_held(fd, holder_gone, freed);
  if (fd >= 0 && holder_gone) platform_lockfile_unlock(fd);
}

// ---- the firmware update's hold on the board ----

void say_update_in_progress() {
  const long holder = locks().hold_file >= 0 ? read_holder_pid(locks().hold_file) : 0;
  char who[48] = "another tarnlet run";
  if (holder > 0) snprintf(who, sizeof who, "tarnlet process %ld", holder);
  char text[256];
  snprintf(text, sizeof text,
           "bus lock %s: firmware update in progress (%s has the board in its bootloader; try again when "
           "-fw_update has finished)",
           BUS_LOCK_NAME, who);
  diag_say_once(Said::UpdateInProgress, text);
}

// Every run but an update takes the hold shared at its first transaction
// and keeps it to its end. False when an update holds the board (said on
// standard error) or the hold's file cannot be had.
bool share_board_hold() {
  RunState::Locks &l = locks();
  if (l.hold == BoardHold::Shared || l.hold == BoardHold::Exclusive) return true;
  if (l.hold == BoardHold::Refused) return false;
  if (l.hold_file < 0) l.hold_file = open_lock_file(BOARD_HOLD_LOCK, "the firmware update's lock");
  if (l.hold_file < 0) return false;
  for (int n = 1;; n++) {
    if (platform_lockfile_share(l.hold_file)) {
      l.hold = BoardHold::Shared;
      return true;
    }
    if (n >= BOARD_HOLD_WAIT_TRIES) break;
    platform_usleep(SEQUENCE_RETRY_US);
  }
  l.hold = BoardHold::Refused;
  say_update_in_progress();
  return false;
}

}  // namespace

Status bus_board_hold_begin() {
  RunState::Locks &l = locks();
  if (l.hold == BoardHold::Exclusive) return Status::Ok;
  if (l.hold_file < 0) l.hold_file = open_lock_file(BOARD_HOLD_LOCK, "the firmware update's lock");
  if (l.hold_file < 0) return Status::Failed;
  // This run's own shared hold goes first: flock would not upgrade it while
  // another run shares it either.
  if (l.hold == BoardHold::Shared) platform_lockfile_unlock(l.hold_file);
  l.hold = BoardHold::None;
  for (int n = 1;; n++) {
    if (platform_lockfile_lock(l.hold_file, false)) {
      l.hold = BoardHold::Exclusive;
      write_holder_pid(l.hold_file);
      return Status::Ok;
    }
    if (n >= BOARD_HOLD_TAKE_TRIES) break;
    platform_usleep(SEQUENCE_RETRY_US);
  }
  if (!platform_lockfile_share(l.hold_file)) {
    l.hold = BoardHold::Refused;
    say_update_in_progress();
    return Status::Failed;
  }
  platform_lockfile_unlock(l.hold_file);
  diag_say_once(Said::BoardInUse, "-fw_update: other tarnlet runs are using the board; nothing was sent (try again "
                "when they have finished)");
  return Status::Failed;
}

void bus_board_hold_end() {
  RunState::Locks &l = locks();
  if (l.hold != BoardHold::Exclusive) return;
  char blank[PID_FIELD + 1];
  memset(blank, ' ', PID_FIELD);
  blank[PID_FIELD - 1] = '\n';
  if (pwrite(l.hold_file, blank, PID_FIELD, 0) != ssize_t(PID_FIELD)) {
    // only a hint for the runs that meet the update
  }
  platform_lockfile_unlock(l.hold_file);
  l.hold = BoardHold::None;
}

bool bus_board_held_elsewhere() { return locks().hold == BoardHold::Refused; }

void bus_lock_let_go() {
  RunState::Locks &l = locks();
  if (l.hold_file >= 0) platform_lockfile_close(l.hold_file);  // its lock goes with it
  if (l.file >= 0) platform_lockfile_close(l.file);
  l.hold_file = -1;
  l.file = -1;
}

Status bus_lock_acquire(int attempts) {
  RunState::Locks &l = locks();
  l.taken = false;
  if (l.sequences_unlocked > 0 || !share_board_hold()) return Status::Failed;
  // Open the semaphore, or create it free when it does not exist yet.
  // Opening first spares every transaction but the very first a failed
  // exclusive create, which costs glibc a temporary file, a link and an
  // unlink. The create stays exclusive: of two processes that race to make
  // it, one initialises it and the other opens that one.
  l.sem = platform_sem_open(BUS_LOCK_NAME);
  if (!l.sem && errno == ENOENT) l.sem = platform_sem_create(BUS_LOCK_NAME, BUS_LOCK_MODE, 1);
  if (!l.sem && errno == EEXIST) l.sem = platform_sem_open(BUS_LOCK_NAME);
  char path[PATH_MAX];
  platform_sem_path(BUS_LOCK_NAME, path, sizeof path);
  if (!l.sem) {
    int error = errno;
    bus_tell_failure(TransferFailure::LockUnopened);
    say_lock_unusable("the bus lock's semaphore", path, error);
    return Status::Failed;
  }
  // sem_open's mode passes through the umask, and its group is the
  // creator's: a semaphore of this user's gets the locks' own (one an older
  // tarnlet made, 0644, included).
  if (!l.sem_granted) {
    platform_lock_grant(path, BUS_LOCK_MODE, group_for_locks());
    l.sem_granted = true;
  }
  for (int n = 0;;) {
    if (platform_sem_trywait(l.sem)) {
      l.taken = true;
      if (hold_lock_file()) return Status::Ok;
      // No lock file, no transaction: the semaphore goes back at once.
      platform_sem_post(l.sem);
      platform_sem_close(l.sem);
      l.sem = nullptr;
      l.taken = false;
      return Status::Failed;
    }
    if (++n >= attempts) {
      l.tries_made = n;
      bus_tell_failure(TransferFailure::LockStuck);
      return Status::Failed;
    }
    platform_usleep(LOCK_RETRY_US);
  }
}

void bus_lock_release() {
  RunState::Locks &l = locks();
  if (!l.sem) return;
  if (l.taken) {
    // Post before dropping the file lock: a waiter that finds the file lock
    // free must never find the semaphore still taken by us.
    platform_sem_post(l.sem);
    drop_lock_file();
  } else {
    force_release();
  }
  platform_sem_close(l.sem);
  l.sem = nullptr;
  l.taken = false;
}

int bus_sequence_lock(const char *name, int attempts) {
  int fd = locks().sequences_unlocked > 0 ? -1 : open_lock_file(name, "a sequence's lock");
  if (fd >= 0 && take_lock_file(fd, attempts, SEQUENCE_RETRY_US)) return fd;
  if (fd >= 0) {
    platform_lockfile_close(fd);
    char text[256];
    snprintf(text, sizeof text, "lock %s: held by another tarnlet run for %d ms; nothing was sent (try again)", name,
             int((long(attempts) - 1) * SEQUENCE_RETRY_US / 1000));
    diag_say_once(Said::SequenceHeld, text);
  }
  locks().sequences_unlocked++;
  return -1;
}

void bus_sequence_unlock(int handle) {
  if (handle < 0) {
    if (locks().sequences_unlocked > 0) locks().sequences_unlocked--;
    return;
  }
  platform_lockfile_unlock(handle);
  platform_lockfile_close(handle);
}
