// One run of tarnlet-sim: join the world's live state (or start it from the
// world file), run the tool, save the world and leave.
#include "sim/sim.h"

#include "cli/cli.h"
#include "sim/fail.h"
#include "sim/fnv.h"
#include "sim/join.h"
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

const char USAGE[] = "usage: tarnlet-sim [--realtime] WORLD [OPTION ...]\n";

const char HELP[] =
    "Runs tarnlet with the OPTIONs on the simulated Pi held in the JSON file\n"
    "WORLD (made from the default Pi when missing) and saves the world after\n"
    "the run.\n"
    "  --realtime  sleeps really sleep and the world's clock follows the real one\n"
    "  --help      this text\n";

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
  return sim_run_world(
      world, realtime,
      [](void *context) {
        Tool &t = *static_cast<Tool *>(context);
        int status = cli_run(int(t.args.size()) - 1, t.args.data());
        fflush(stdout);
        return status;
      },
      &tool);
}

int sim_run_world(const char *path, bool realtime, int (*body)(void *), void *context) {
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

  int status = body(context);

  sim_release_process(state);
  if (run_leave(run)) result = status & 0xFF;
  sim = outer;
  sim_run = outer_run;
  return result;
}
