// tarnlet-mqtt-sim: the bridge's own code on the simulated Pi. Each reading
// and each command is one run on WORLD, as one run of tarnlet-sim is, so
// other runs on the world (a firmware update, the tests' edits of the file
// between readings) meet the bridge as they would meet it on a Pi.
#include "mqtt/bridge.h"
#include "sim/sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct World {
  const char *path;
  bool realtime;
};

struct Body {
  void (*body)(void *);
  void *context;
  bool ran;
};

bool frame(void (*body)(void *), void *context, void *self) {
  World &w = *static_cast<World *>(self);
  Body b = {body, context, false};
  sim_run_world(
      w.path, w.realtime,
      [](void *c) {
        Body &b = *static_cast<Body *>(c);
        b.body(b.context);
        b.ran = true;
        return 0;
      },
      &b);
  return b.ran;
}

// The simulated Pi's machine id: the hash of its world's path, which names
// its private objects too, so that every world is a Pi of its own.
std::string machine_id(void *self) {
  std::string sem = sim_names(static_cast<World *>(self)->path).semaphore;  // "/tarnlet-sim-<hash>"
  return sem.substr(sem.rfind('-') + 1);
}

}  // namespace

int main(int argc, char **argv) {
  int i = 1;
  World world = {nullptr, false};
  if (i < argc && strcmp(argv[i], "--realtime") == 0) {
    world.realtime = true;
    i++;
  }
  if (i >= argc || argv[i][0] == '-') {
    if (i < argc && strcmp(argv[i], "--help") == 0) {
      printf("usage: tarnlet-mqtt-sim [--realtime] WORLD [tarnlet-mqtt OPTION ...]\n"
             "Runs tarnlet-mqtt on the simulated Pi held in the JSON file WORLD: each\n"
             "reading of the board is one run on the world, as tarnlet-sim's.\n");
      return 0;
    }
    fputs("usage: tarnlet-mqtt-sim [--realtime] WORLD [tarnlet-mqtt OPTION ...]\n", stderr);
    return 2;
  }
  world.path = argv[i];
  // The bridge's own command line: its name, then what follows WORLD.
  argv[i] = argv[0];
  const BridgePlatform platform = {"tarnlet-mqtt-sim", "[--realtime] WORLD", frame,
                                    "the simulated Pi's world cannot be used", machine_id, &world};
  return bridge_main(argc - i, argv + i, platform);
}
