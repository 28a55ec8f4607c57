// The live state of a world: what several runs of tarnlet-sim on one world
// file share while they run, as several runs of tarnlet on one Pi share its
// board, RTC, controller, clock and bus lock.
//
// While any run is live, the world's state lives in a private file beside
// the world's semaphore (`SimNames::live_file`), mapped by every run:
//
//   - a header: the world file it belongs to (a hash of the text last loaded
//     or saved), a generation count, the futex word the sleepers wait on;
//   - two regions, of which the generation's low bit names the current
//     one, each able to hold the encoded state (the devices, the
//     controller, the clock, the runs and their open trace entries). A store
//     writes the other region and then bumps the generation, so a run killed
//     half-way through a store leaves the last whole state behind.
//
// Every access of a run (a register, a sleep, the clock, the semaphore)
// takes the file's flock, loads the state if another run stored since, does
// its work and stores the state if it changed. A run alone on its world
// keeps the flock from one access to the next (and so loads nothing) until
// another run knocks to join, or it sleeps in real time; it stores its state
// at the end of each bus transaction, so that a run killed inside one leaves
// the state of the one before. Finished trace entries go to
// a log file (`SimNames::trace_file`), one per line with their place in the
// trace; a run that saves the world puts them in order.
//
// Each live run holds a POSIX record lock on the byte of the state file at
// its process id, so that a run that died (killed, or cut off by a
// "power_cut" fault) is known as dead and dropped from the state.
//
// The last run to leave saves the world and removes the files; a world file
// that was not changed since keeps the live state of runs that were killed,
// so the next run finds the bus lock they held, as on a real Pi. A state
// file that no live run holds and whose world file is gone (a test's folder
// removed after a run was killed), or that holds no state at all (a run
// killed before it joined), is removed by the next run on any world.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimState;

struct LiveHeader;

struct LiveLink {
  int fd = -1;
  int trace_fd = -1;
  std::string path;
  std::string trace_path;
  std::string world;  // the world file's absolute path, kept in the header
  LiveHeader *header = nullptr;
  char *regions = nullptr;
  uint64_t gen_seen = 0;
  std::string blob;       // the state as this run last loaded or stored it
  std::string scratch;
  std::string *pending = nullptr;  // this run's trace lines not yet in the log
  uint64_t sched_seen = 0;
  bool locked = false;
};

// Opens (creating) the state file and takes its lock. False, with a reason,
// when the file cannot be used.
bool live_open(LiveLink &l, const std::string &path, const std::string &trace_path,
               std::string *why);
// Whether the file holds a live state, and the hash of the world text it
// belongs to.
bool live_exists(const LiveLink &l, uint64_t *file_hash);
void live_set_file_hash(LiveLink &l, uint64_t file_hash);
// Starts a live state from `s`: an empty trace log, then the world's own
// trace, then the state stored.
void live_create(LiveLink &l, SimState &s);
// Drops the files (the state ended or never began), unlocks and closes.
void live_remove(LiveLink &l);
// Unlocks and closes, leaving the files.
void live_close(LiveLink &l);
// Removes the state files beside `own_path` (this run's, which it leaves
// alone) that were left behind, with their trace logs, and returns the
// worlds of those whose world file is gone.
std::vector<std::string> live_sweep(const std::string &own_path);

void live_lock(LiveLink &l);
void live_unlock(LiveLink &l);
// Pushes and unlocks, unless this run is alone on the world and no other
// run waits to join: then it keeps the lock until its next access, and
// pushes only when `publish` asks (a bus transaction has ended), since no
// other run can look before it lets go.
void live_release(LiveLink &l, SimState &s, bool publish);
// Loads the state into `s` if another run stored one since; exits (status
// 2, the reason on standard error) when it is damaged.
void live_pull(LiveLink &l, SimState &s);
// The same, false instead of the exit when it is damaged.
bool live_try_pull(LiveLink &l, SimState &s);
// Stores the state if it changed; wakes the runs waiting on the clock when
// the clock or the runs changed. This run's trace lines (`pending`) reach
// the log when the lock goes, when they are read, or when they grow many.
void live_push(LiveLink &l, SimState &s);
// Pushes, unlocks, waits until another run changes the clock or the runs
// (or `timeout_us` passes), locks and pulls. False when the time ran out.
bool live_wait(LiveLink &l, SimState &s, long timeout_us);

// This process's mark of life, and another's.
void live_mark_alive(LiveLink &l, int pid);
bool live_alive(LiveLink &l, int pid);

// The trace log's whole text.
std::string live_trace_log(LiveLink &l);
