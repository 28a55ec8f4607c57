// A run's membership of the world's live state: joining it (or starting it
// from the world file), leaving it with the world saved, and the power cut
// that ends every run on it at once.
#include "sim/join.h"

#include "sim/fnv.h"
#include "sim/live.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

Run *sim_run = nullptr;

namespace {

// Gives the semaphore the value `count` by making it anew: a count can only
// be stepped one at a time, and stepping to 2^31 - 1 takes minutes. No run
// is live on the world then, so none holds it open.
void set_semaphore(const std::string &name, long long count) {
  sem_unlink(name.c_str());
  sem_t *s = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, unsigned(count));
  if (s != SEM_FAILED) sem_close(s);
}

long long semaphore_value(const std::string &name, long long fallback) {
  sem_t *s = sem_open(name.c_str(), 0);
  if (s == SEM_FAILED) return fallback;
  int v = 0;
  long long value = sem_getvalue(s, &v) == 0 ? v : fallback;
  sem_close(s);
  return value;
}

// The world file's text with the trace in order: the log's entries and those
// still open (a transfer on the wire, the runs' lock attempts).
std::string saved_text(SimState &s) {
  if (!s.world.has_trace) return world_text(s.world, nullptr);
  std::vector<std::pair<int64_t, std::string>> entries;
  std::string log = live_trace_log(*s.live);
  for (size_t at = 0; at < log.size();) {
    size_t tab = log.find('\t', at), end = log.find('\n', at);
    if (tab == std::string::npos || end == std::string::npos || tab > end) break;  // a line cut short
    entries.emplace_back(strtoll(log.c_str() + at, nullptr, 10), log.substr(tab + 1, end - tab - 1));
    at = end + 1;
  }
  if (s.bsc.entry.index >= 0) entries.emplace_back(s.bsc.entry.index, transfer_json(s.bsc.entry).dump());
  for (const Participant &p : s.participants)
    if (p.lock.index >= 0) entries.emplace_back(p.lock.index, lock_json(p.lock, p.pid).dump());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> trace;
  trace.reserve(entries.size());
  for (auto &e : entries) trace.push_back(std::move(e.second));
  return world_text(s.world, &trace);
}

// Brings the world file up to the live state. False when it cannot be saved
// (the reason on standard error).
bool save(Run &run) {
  SimState &s = *run.state;
  sim_settle_world(s);
  std::string text = saved_text(s);
  try {
    world_save_text(text, run.path);
  } catch (const WorldError &e) {
    fprintf(stderr, "tarnlet-sim: %s: %s\n", run.path.c_str(), e.what());
    return false;
  }
  live_set_file_hash(*s.live, fnv1a(text));
  return true;
}

// No run is left on the world: its semaphore, lock file and live state go.
void end_live_state(Run &run) {
  if (!run.state->world.lock_kept) {
    sem_unlink(run.names.semaphore.c_str());
    unlink(run.names.lock_file.c_str());
    for (const std::string &other : run.state->other_lock_files) unlink(other.c_str());
  }
  live_remove(*run.state->live);
}

// The Pi loses power as a transfer ends: every run on it stops at once. The
// board and the RTC keep their state on their own supply; the semaphore and
// the controller do not outlive the Pi, so the world is saved as the Pi
// boots again, with the bus lock free. The cut happens once: the world
// saved by it holds no power cut.
[[noreturn]] void power_cut() {
  Run &run = *sim_run;
  SimState &s = *run.state;
  s.bus.record({{"op", "power_cut"}, {"t_us", sim_unix_us()}});
  for (Participant &p : s.participants) {
    if (p.pid != s.pid && live_alive(*s.live, p.pid)) kill(p.pid, SIGKILL);
    sim_close_lock_entry(s, p);
  }
  s.participants.clear();
  s.world.has_power_cut = false;
  s.world.lock_count = 1;
  fflush(stderr);
  if (save(run)) end_live_state(run);
  kill(getpid(), SIGKILL);
  _exit(137);  // not reached
}

}  // namespace

void run_join(Run &run, uint64_t file_hash) {
  SimState &s = *run.state;
  LiveLink &l = *s.live;
  const World loaded = s.world;
  uint64_t live_hash_of_file = 0;
  bool exists = live_exists(l, &live_hash_of_file);
  if (exists) {
    if (!live_try_pull(l, s)) {
      exists = false;  // a state cut short: the world file is the state
      s.participants.clear();
    }
    sim_reap_dead(s);
  }
  // While runs are live the live state wins over an edited world file; once
  // none is, an edited file starts afresh.
  if (!exists || (live_hash_of_file != file_hash && s.participants.empty())) {
    s.world = loaded;
    sim_fresh_devices(s);
    live_create(l, s);
    live_set_file_hash(l, file_hash);
    // A kept semaphore is the one the last run left, or none: the tool
    // makes it as on a Pi after a boot.
    if (!s.world.lock_kept) set_semaphore(run.names.semaphore, s.world.lock_count);
  }
  bool realtime_live = false;
  for (const Participant &p : s.participants) realtime_live |= p.realtime;
  if (s.realtime && !realtime_live) s.mono_ref_ns = sim_mono_ns();
  Participant me;
  me.pid = s.pid;
  me.realtime = s.realtime;
  s.participants.push_back(me);
  live_mark_alive(l, s.pid);
  live_push(l, s);
}

bool run_leave(Run &run) {
  SimState &s = *run.state;
  LiveLink &l = *s.live;
  if (!l.locked) {
    live_lock(l);
    live_pull(l, s);
  }
  sim_follow_real_time(s);
  if (Participant *me = sim_me(s)) {
    sim_close_lock_entry(s, *me);
    s.participants.erase(s.participants.begin() + (me - s.participants.data()));
  }
  sim_reap_dead(s);
  bool last = s.participants.empty();
  if (last) {
    s.bsc.now_unix_us = sim_unix_us();
    s.bsc.finish(s.clock_ns);
    sim_power_cut_if_due();
  }
  s.world.lock_count = semaphore_value(run.names.semaphore, s.world.lock_count);
  // A world that cannot be saved loses the run's changes, as it always has;
  // its live state goes all the same.
  bool saved = save(run);
  if (last) {
    end_live_state(run);
  } else {
    live_push(l, s);
    live_close(l);
  }
  return saved;
}


void sim_power_cut_if_due() {
  if (!sim->bsc.power_cut_due && !sim->adapter_cut_due) return;
  sim->bsc.power_cut_due = false;
  sim->adapter_cut_due = false;
  if (sim_run) power_cut();
}

void sim_stray_end_if_due() {
  if (!sim->stray_seen) return;
  fflush(stdout);
  if (sim_run) {
    sim_release_process(*sim);
    run_leave(*sim_run);
  }
  exit(3);
}
