// One run of tarnlet-sim: load the world, set up the simulated Pi and the
// world's private bus lock, run the tool, save the world.
#include "sim/sim.h"

#include "cli/cli.h"
#include "sim/state.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t fnv1a64(const std::string &s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string absolute_path(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char buf[PATH_MAX];
  std::string real = realpath(dir.c_str(), buf) ? std::string(buf) : dir;
  if (real.empty() || real.back() != '/') real += '/';
  return real + name;
}

int flock_retry(int fd, int op) {
  int r;
  do r = flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

// Brings the semaphore to `count` with trywait and post.
void set_semaphore(const std::string &name, long long count) {
  sem_t *s = sem_open(name.c_str(), O_CREAT, 0600, 0);
  if (s == SEM_FAILED) return;
  int v = 0;
  while (sem_getvalue(s, &v) == 0 && v > count && sem_trywait(s) == 0) {
  }
  while (sem_getvalue(s, &v) == 0 && v < count && sem_post(s) == 0) {
  }
  sem_close(s);
}

bool semaphore_exists(const std::string &name) {
  sem_t *s = sem_open(name.c_str(), 0);
  if (s == SEM_FAILED) return false;
  sem_close(s);
  return true;
}

// The run that finds no other live run on its world sets the semaphore to
// the world's count; the others share it as it is. Returns the held
// descriptor of the live file (shared lock), or -1.
int join_world_lock(const SimNames &names, long long count) {
  for (;;) {
    int fd = open(names.live_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      set_semaphore(names.semaphore, count);
      return -1;
    }
    if (flock_retry(fd, LOCK_EX | LOCK_NB) == 0) {
      set_semaphore(names.semaphore, count);
      flock_retry(fd, LOCK_SH);
      return fd;
    }
    flock_retry(fd, LOCK_SH);
    // The last run may have removed the semaphore while we waited.
    if (semaphore_exists(names.semaphore)) return fd;
    close(fd);
  }
}

// Reads the semaphore's final value; the last live run removes it.
long long leave_world_lock(const SimNames &names, int live_fd, long long fallback) {
  long long value = fallback;
  sem_t *s = sem_open(names.semaphore.c_str(), 0);
  if (s != SEM_FAILED) {
    int v = 0;
    if (sem_getvalue(s, &v) == 0) value = v;
    sem_close(s);
  }
  if (live_fd >= 0) {
    if (flock_retry(live_fd, LOCK_EX | LOCK_NB) == 0) sem_unlink(names.semaphore.c_str());
    close(live_fd);
  }
  return value;
}

void usage() {
  fprintf(stderr, "usage: tarnlet-sim [--realtime] WORLD [OPTION ...]\n");
}

}  // namespace

SimNames sim_names(const std::string &world_path) {
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", (unsigned long long)fnv1a64(absolute_path(world_path)));
  std::string h = hex;
  return {"/tarnlet-sim-" + h, "/tmp/tarnlet-sim-" + h + ".buslock", "/tmp/tarnlet-sim-" + h + ".live"};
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
  std::string path = argv[i++];

  SimState state;
  try {
    state.world = world_load(path);
  } catch (const WorldError &e) {
    fprintf(stderr, "tarnlet-sim: %s: %s\n", path.c_str(), e.what());
    return 2;
  }
  state.realtime = realtime;
  SimNames names = sim_names(path);
  state.sem_name = names.semaphore;
  state.lock_file = names.lock_file;

  SimState *outer = sim;
  sim = &state;
  int live_fd = join_world_lock(names, state.world.lock_count);
  sim_begin_run();

  std::vector<char *> args;
  static char program[] = "tarnlet";
  args.push_back(program);
  for (; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  int status = cli_run(int(args.size()) - 1, args.data());
  fflush(stdout);

  sim_end_run();
  state.world.lock_count = leave_world_lock(names, live_fd, state.world.lock_count);
  sim = outer;
  try {
    world_save(state.world, path);
  } catch (const WorldError &e) {
    fprintf(stderr, "tarnlet-sim: %s: %s\n", path.c_str(), e.what());
    return 2;
  }
  return status & 0xFF;
}
