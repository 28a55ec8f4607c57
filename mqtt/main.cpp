// tarnlet-mqtt on the Pi: the bridge with the real platform.
#include "mqtt/bridge.h"

#include <cstdio>

namespace {

bool frame(void (*body)(void *), void *context, void *) {
  body(context);
  return true;
}

std::string machine_id(void *) {
  char text[64] = "";
  if (FILE *f = fopen("/etc/machine-id", "re")) {
    if (!fgets(text, sizeof text, f)) text[0] = 0;
    fclose(f);
  }
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  const BridgePlatform platform = {"tarnlet-mqtt", "", frame, "", machine_id, nullptr};
  return bridge_main(argc, argv, platform);
}
