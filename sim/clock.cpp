// The world's clocks: its own time since the live state began, the system
// clock it gives the tool, and a realtime run's following of the real
// monotonic clock.
#include "sim/state.h"

#include <ctime>

int64_t sim_mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t sim_elapsed_ns() { return sim->clock_ns; }

int64_t sim_unix_us() {
  int64_t elapsed_us = sim->clock_ns / 1000;
  return sim->unix_base_us > MAX_UNIX_US - elapsed_us ? MAX_UNIX_US : sim->unix_base_us + elapsed_us;
}

void sim_follow_real_time(SimState &s) {
  if (!s.realtime) return;
  int64_t now = sim_mono_ns();
  if (now > s.mono_ref_ns) {
    s.clock_ns += now - s.mono_ref_ns;
    s.mono_ref_ns = now;
  }
}
