// The bus lock on the simulated Pi: the world's own named semaphore (its
// name derived from the world's path, whatever name the tool asks for), its
// "lock" and "unlock" trace entries, and the lock files beside it.
#pragma once

#include <cstddef>
#include <string>

struct PlatformSem;

PlatformSem *sim_sem_create(unsigned mode, unsigned value);
PlatformSem *sim_sem_open();
// Called inside a SimAccess, as are post and close.
bool sim_sem_trywait(PlatformSem *sem);
void sim_sem_post(PlatformSem *sem);
int sim_sem_getvalue(PlatformSem *sem);
void sim_sem_close(PlatformSem *sem);

// The file of the world's semaphore, "/dev/shm/sem.tarnlet-sim-<hash>".
void sim_sem_path(char *out, size_t size);

// The world's bus-lock file when `bus_lock` is true (the tool asks for the
// one of its semaphore), else the world's lock file of that name beside it.
std::string sim_lockfile_path(const char *name, bool bus_lock);
// Opens it as the real platform opens its lock files (platform/lock_access.h).
int sim_lockfile_open(const char *name, bool bus_lock, unsigned mode, int gid, int *error);
