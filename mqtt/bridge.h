// tarnlet-mqtt: the board on an MQTT broker. A reading every mqtt_interval
// published as the retained state, the availability beside it, Home
// Assistant's discovery configs, and (with mqtt_commands=yes) the fan's and
// the charger's commands. The connection runs in the library's loop on a
// thread of its own, reconnecting with a capped backoff; the readings and
// the commands run on the main thread, each inside the platform's frame.
#pragma once

#include <string>

// Where the bridge runs: the Pi as it is, or the simulated one.
struct BridgePlatform {
  const char *program;  // its name in messages and the usage
  const char *usage_words;  // what comes before the options in the usage ("" or "[--realtime] WORLD")
  // Runs body(body_context) with the tool's platform in place: on the Pi a
  // plain call, on the simulated Pi one run on its world. False when the
  // body could not run (the reason said on standard error), and then what
  // the reading's error says.
  bool (*frame)(void (*body)(void *), void *body_context, void *self);
  const char *frame_failure;
  // The Pi's machine id (/etc/machine-id on the Pi).
  std::string (*machine_id)(void *self);
  void *self;
};

// argv[0] is the program; returns the exit status.
int bridge_main(int argc, char **argv, const BridgePlatform &platform);
