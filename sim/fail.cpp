#include "sim/fail.h"

#include <cstdio>
#include <cstdlib>

namespace {

std::string world_path = "tarnlet-sim";

}  // namespace

void sim_fail_world(const std::string &path) { world_path = path; }

void sim_fail(const std::string &reason) {
  fflush(stdout);
  fprintf(stderr, "tarnlet-sim: %s: %s\n", world_path.c_str(), reason.c_str());
  exit(2);
}
