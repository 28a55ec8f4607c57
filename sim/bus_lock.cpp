#include "sim/bus_lock.h"

#include "platform/lock_access.h"
#include "sim/state.h"

#include <fcntl.h>
#include <cerrno>
#include <semaphore.h>

#include <cstdio>

#include <string>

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

// The "unlock" entry takes its place as the semaphore is raised: from then
// on another run may take the bus.
void record_unlock(PlatformSem *sem) {
  sem->unlock_recorded = true;
  if (sim->bus.tracing()) sim->bus.record({{"op", "unlock"}, {"t_us", sim_unix_us()}, {"posted", sem->posted}});
}

}  // namespace

PlatformSem *sim_sem_create(unsigned mode, unsigned value) {
  if (sim->world.lock_open_fails) {
    errno = EMFILE;
    return nullptr;
  }
  return wrap(sem_open(sim->sem_name.c_str(), O_CREAT | O_EXCL, mode_t(mode), value));
}

PlatformSem *sim_sem_open() {
  if (sim->world.lock_open_fails) {
    errno = EMFILE;
    return nullptr;
  }
  return wrap(sem_open(sim->sem_name.c_str(), 0));
}

bool sim_sem_trywait(PlatformSem *sem) {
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

void sim_sem_post(PlatformSem *sem) {
  sem_post(sem->sem);
  sem->posted = true;
  if (sem->tries > 0 && !sem->unlock_recorded) record_unlock(sem);
}

int sim_sem_getvalue(PlatformSem *sem) {
  int v = 0;
  return sem_getvalue(sem->sem, &v) == 0 ? v : -1;
}

void sim_sem_close(PlatformSem *sem) {
  sim->publish_due = true;  // the transaction is over
  if (Participant *me = sim_me(*sim)) sim_close_lock_entry(*sim, *me);
  if (sem->tries > 0 && !sem->unlock_recorded) record_unlock(sem);
  sem_close(sem->sem);
  delete sem;
}

void sim_sem_path(char *out, size_t size) {
  const std::string &n = sim->sem_name;
  snprintf(out, size, "/dev/shm/sem.%s", n.c_str() + (!n.empty() && n[0] == '/'));
}

std::string sim_lockfile_path(const char *name, bool bus_lock) {
  std::string path = sim->lock_file;
  std::string n = name ? name : "";
  if (!bus_lock && !n.empty() && n.find('/') == std::string::npos) path += "." + n;
  return path;
}

int sim_lockfile_open(const char *name, bool bus_lock, unsigned mode, int gid, int *error) {
  std::string path = sim_lockfile_path(name, bus_lock);
  if (path != sim->lock_file) sim->other_lock_files.insert(path);
  return lock_access_open(path.c_str(), mode, gid, error);
}
