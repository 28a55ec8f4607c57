// One run of tarnlet-sim: join the world's live state (or start it from the
// world file), run the tool, save the world and leave.
#include "sim/sim.h"

#include "cli/cli.h"
#include "sim/fail.h"
#include "sim/fnv.h"
#include "sim/join.h"
#include "sim/live.h"
#include "sim/scheduler.h"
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

const char USAGE[] = "usage: tarnlet-sim [--realtime] WORLD [OPTION ...]\n";

const char HELP[] =
    "       tarnlet-sim --pass SECONDS WORLD\n"
    "Runs tarnlet with the OPTIONs on the simulated Pi held in the JSON file\n"
    "WORLD (made from the default Pi when missing) and saves the world after\n"
    "the run.\n"
    "  --realtime  sleeps really sleep and the world's clock follows the real one\n"
    "  --pass      no run of the tool: SECONDS of the world's time pass (the energy\n"
    "              model, the RTC and the board follow), ending early when the\n"
    "              board wakes or cuts the Pi; says when and what on standard output\n"
    "  --help      this text\n";

// One step of a pass while the Pi is off: the RTC's alarm is looked at each
// step, so a wake comes within this of the alarm.
constexpr int64_t PASS_STEP_S = 10;

// `seconds` of the world's time pass with no run of the tool (the Pi idle
// or off): the clock, the RTC, the energy model and the board. A wake or a
// cut ends the pass early. Prints "UNIX_SECONDS EVENT" for what ended it,
// or "UNIX_SECONDS" alone.
void pass_time(int64_t seconds, const std::string &world_path) {
  SimAccess access;
  SimState &s = *sim;
  EnergyModel &m = s.world.energy;
  Board *board = s.world.boards.empty() ? nullptr : &s.world.boards[0];
  // A power action the board has taken: it acts once its delay is over.
  int64_t cut_in = -1;
  bool cycle = false;
  if (board && board->pending.is_object()) {
    cut_in = board->pending.value("delay_s", 0);
    cycle = board->pending.value("action", "") == "power_cycle";
  }
  EnergyEvent event = EnergyEvent::None;
  int64_t passed = 0, up_since_pass = 0;
  bool booted = false;
  while (passed < seconds && event == EnergyEvent::None) {
    int64_t step = seconds - passed < PASS_STEP_S ? seconds - passed : PASS_STEP_S;
    if (cut_in >= 0 && cut_in - passed < step) step = cut_in - passed;
    const bool alarm_before = rtc_alarm0_flag(s.world.rtc);
    s.clock_ns += step * 1000000000;
    passed += step;
    s.world.rtc.advance(s.clock_ns / 1000);
    const bool alarm_rose = !alarm_before && rtc_alarm0_flag(s.world.rtc);
    const int64_t now_s = unix_seconds(sim_unix_us());
    const bool was_up = !m.present || m.pi_up;
    if (m.present && board) event = energy_step(m, *board, alarm_rose, now_s, step);
    if (was_up) up_since_pass += step;
    if (cut_in >= 0 && passed >= cut_in && event == EnergyEvent::None) {
      cut_in = -1;
      board->pending = nullptr;
      if (m.present) m.pi_up = cycle;
      event = cycle ? EnergyEvent::None : EnergyEvent::Cut;
      if (cycle) booted = true;
    }
  }
  // How long the Pi has been up: since this pass's boot, or as long as
  // before and the pass on top. A boot clears /run: the schedule's flag.
  const bool woke = event == EnergyEvent::WokeRtc || event == EnergyEvent::WokeBattery ||
                    event == EnergyEvent::WokeSolar || booted;
  long long up_us = 3600000000;
  if (auto it = s.world.raw.find("uptime_us"); it != s.world.raw.end() && it->is_number_integer())
    up_us = it->get<long long>();
  s.world.raw["uptime_us"] = woke || (m.present && !m.pi_up) ? 0 : up_us + up_since_pass * 1000000;
  if (woke) unlink((world_path + ".schedule-sleep").c_str());
  const long long now_s = unix_seconds(sim_unix_us());
  if (event == EnergyEvent::None && !booted) printf("%lld\n", now_s);
  else printf("%lld %s\n", now_s, booted ? "power cycle" : energy_event_name(event));
}

int run_world(const char *path, bool realtime, long long pass_s, int (*body)(void *), void *context);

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
  const std::string world = absolute_path(world_path);
  return {"/tarnlet-sim-" + h, "/tmp/tarnlet-sim-" + h + ".buslock", live + ".live", live + ".trace",
          world + ".rtc-offset", world + ".timesync-clock"};
}

int sim_main(int argc, char **argv) {
  int i = 1;
  bool realtime = false;
  if (i < argc && std::strcmp(argv[i], "--realtime") == 0) {
    realtime = true;
    i++;
  }
  if (i < argc && std::strcmp(argv[i], "--help") == 0) {
    printf("%s%s", USAGE, HELP);
    return 0;
  }
  long long pass_s = -1;
  if (!realtime && i < argc && std::strcmp(argv[i], "--pass") == 0) {
    char *end = nullptr;
    pass_s = i + 1 < argc ? strtoll(argv[i + 1], &end, 10) : -1;
    if (i + 2 >= argc || !end || *end || end == argv[i + 1] || pass_s < 0 || pass_s > 366LL * 86400 * 100) {
      fputs(USAGE, stderr);
      return 2;
    }
    i += 2;
  }
  // A WORLD that begins with a dash is an option put where the world
  // belongs (the world forgotten): refused before any file is made.
  if (i >= argc || argv[i][0] == '-') {
    fputs(USAGE, stderr);
    return 2;
  }
  struct Tool {
    std::vector<char *> args;
  } tool;
  const char *world = argv[i++];
  // Exactly as long as the list, so that a read past its end is a read
  // past the block under AddressSanitizer, as it would be past a real argv.
  tool.args.reserve(size_t(argc - i + 2));
  static char program[] = "tarnlet";
  tool.args.push_back(program);
  for (; i < argc; i++) tool.args.push_back(argv[i]);
  tool.args.push_back(nullptr);
  return run_world(
      world, realtime, pass_s,
      [](void *context) {
        Tool &t = *static_cast<Tool *>(context);
        int status = cli_run(int(t.args.size()) - 1, t.args.data());
        fflush(stdout);
        return status;
      },
      &tool);
}

int sim_run_world(const char *path, bool realtime, int (*body)(void *), void *context) {
  return run_world(path, realtime, -1, body, context);
}

namespace {

// One run on the world at `path`: of `body`, or with `pass_s` at 0 or more,
// that many seconds of the world's time passing instead.
int run_world(const char *path, bool realtime, long long pass_s, int (*body)(void *), void *context) {
  Run run;
  run.path = path;
  run.names = sim_names(run.path);
  sim_fail_world(run.path);

  // What runs killed on worlds since removed left behind goes first: their
  // state files, and the semaphores and lock files of their worlds.
  for (const std::string &gone : live_sweep(run.names.live_file)) {
    SimNames names = sim_names(gone);
    sem_unlink(names.semaphore.c_str());
    unlink(names.lock_file.c_str());
  }
  LiveLink link;
  link.world = absolute_path(run.path);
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
  state.rtc_offset_file = run.names.rtc_offset_file;
  state.timesync_clock_file = run.names.timesync_clock_file;
  state.live = &link;
  link.pending = &state.trace_out;
  sim_wire(state);
  run.state = &state;

  SimState *outer = sim;
  Run *outer_run = sim_run;
  sim = &state;
  sim_run = &run;
  int result = 2;
  run_join(run, fnv1a(text));
  live_release(link, state, true);
  setenv("TZ", state.world.tz.c_str(), 1);
  tzset();
  const EnergyModel &energy = state.world.energy;
  if (energy.present && !energy.pi_up && pass_s < 0) {
    // A Pi without power runs nothing.
    fprintf(stderr, "tarnlet-sim: %s: the Pi is off (energy.pi): let time pass with --pass until the board wakes it\n",
            run.path.c_str());
    run_leave(run);
    sim = outer;
    sim_run = outer_run;
    return 2;
  }
  if (energy.present && !state.world.boards.empty()) {
    SimAccess access;
    energy_show(energy, state.world.boards[0], unix_seconds(sim_unix_us()));
  }
  if (pass_s >= 0) {
    pass_time(pass_s, run.path);
    fflush(stdout);
    sim_release_process(state);
    if (run_leave(run)) result = 0;
    sim = outer;
    sim_run = outer_run;
    return result;
  }

  int status = body(context);

  sim_release_process(state);
  if (run_leave(run)) result = status & 0xFF;
  sim = outer;
  sim_run = outer_run;
  return result;
}

}  // namespace
