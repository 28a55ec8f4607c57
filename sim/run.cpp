// One run of tarnlet-sim: join the world's live state (or start it from the
// world file), run the tool, save the world and leave.
#include "sim/sim.h"

#include "cli/cli.h"
#include "sim/fail.h"
#include "sim/fnv.h"
#include "sim/live.h"
#include "sim/state.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string absolute_path(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char buf[PATH_MAX];
  std::string real = realpath(dir.c_str(), buf) ? std::string(buf) : dir;
  if (real.empty() || real.back() != '/') real += '/';
  return real + name;
}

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

void usage() {
  fprintf(stderr, "usage: tarnlet-sim [--realtime] WORLD [OPTION ...]\n");
}

struct Run {
  std::string path;
  SimNames names;
  SimState *state;
};

Run *current = nullptr;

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
  s.world.rtc.advance(s.clock_ns / 1000);
  s.world.unix_us = sim_unix_us();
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
  sem_unlink(run.names.semaphore.c_str());
  unlink(run.names.lock_file.c_str());
  for (const std::string &other : run.state->other_lock_files) unlink(other.c_str());
  live_remove(*run.state->live);
}

// The Pi loses power as a transfer ends: every run on it stops at once. The
// board and the RTC keep their state on their own supply; the semaphore and
// the controller do not outlive the Pi, so the world is saved as the Pi
// boots again, with the bus lock free. The cut happens once: the world
// saved by it holds no power cut.
void power_cut() {
  Run &run = *current;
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

// Takes this run into the world's live state, or starts that state from the
// world file when no run is live on it (and none was killed since the file
// was written). Called with the live state locked.
void join(Run &run, uint64_t file_hash) {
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
    set_semaphore(run.names.semaphore, s.world.lock_count);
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

// Saves the world; the last run to leave ends the live state. Returns false
// when the world could not be saved (the reason on standard error).
bool leave(Run &run) {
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

}  // namespace

SimNames sim_names(const std::string &world_path) {
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", (unsigned long long)fnv1a(absolute_path(world_path)));
  std::string h = hex;
  // The live state in memory where there is a tmpfs for it, as the
  // semaphore is.
  struct stat st {};
  std::string live = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm/" : "/tmp/";
  live += "tarnlet-sim-" + h;
  return {"/tarnlet-sim-" + h, "/tmp/tarnlet-sim-" + h + ".buslock", live + ".live", live + ".trace"};
}

int sim_main(int argc, char **argv) {
  int i = 1;
  bool realtime = false;
  if (i < argc && std::strcmp(argv[i], "--realtime") == 0) {
    realtime = true;
    i++;
  }
  if (i >= argc) {
    usage();
    return 2;
  }
  Run run;
  run.path = argv[i++];
  run.names = sim_names(run.path);
  sim_fail_world(run.path);

  LiveLink link;
  std::string why;
  if (!live_open(link, run.names.live_file, run.names.trace_file, &why)) {
    fprintf(stderr, "tarnlet-sim: %s: the live state cannot be opened: %s\n", run.path.c_str(), why.c_str());
    return 2;
  }
  SimState state;
  std::string text;
  try {
    state.world = world_load(run.path, &text);
  } catch (const WorldError &e) {
    uint64_t ignored = 0;
    if (live_exists(link, &ignored)) live_close(link);
    else live_remove(link);
    fprintf(stderr, "tarnlet-sim: %s: %s\n", run.path.c_str(), e.what());
    return 2;
  }
  state.realtime = realtime;
  size_t slash = run.path.rfind('/');
  std::string folder = slash == std::string::npos ? "./" : run.path.substr(0, slash + 1);
  for (FileMove &m : state.world.file_moves) {
    m.from = folder + m.from;
    if (!m.to.empty()) m.to = folder + m.to;
  }
  state.pid = int(getpid());
  state.sem_name = run.names.semaphore;
  state.lock_file = run.names.lock_file;
  state.live = &link;
  link.pending = &state.trace_out;
  sim_wire(state);
  run.state = &state;

  SimState *outer = sim;
  Run *outer_run = current;
  sim = &state;
  current = &run;
  state.bus.power_cut = power_cut;
  int result = 2;
  join(run, fnv1a(text));
  live_release(link, state, true);
  setenv("TZ", state.world.tz.c_str(), 1);
  tzset();

  // Exactly as long as the list, so that a read past its end is a read
  // past the block under AddressSanitizer, as it would be past a real argv.
  std::vector<char *> args;
  args.reserve(size_t(argc - i + 2));
  static char program[] = "tarnlet";
  args.push_back(program);
  for (; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  int status = cli_run(int(args.size()) - 1, args.data());
  fflush(stdout);

  sim_release_process(state);
  if (leave(run)) result = status & 0xFF;
  sim = outer;
  current = outer_run;
  return result;
}
