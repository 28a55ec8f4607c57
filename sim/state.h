// The simulated Pi of one run, shared by the seam and the run's set-up.
#pragma once

#include "sim/bsc.h"
#include "sim/world.h"

#include <cstdint>
#include <string>
#include <vector>

struct SimMapping {
  uintptr_t start;
  size_t length;
  uint32_t base;  // physical address of the first byte
};

struct SimState {
  World world;
  bool realtime = false;
  int64_t mono_start_ns = 0;
  int64_t virtual_ns = 0;       // elapsed time of a virtual run
  int64_t unix_base_us = 0;     // clock.unix_us at elapsed time 0
  uint32_t gpfsel[6] = {};
  Bsc bsc;
  SimBus bus;
  std::vector<SimMapping> mappings;
  std::vector<int> mem_fds;
  std::string sem_name;
  std::string lock_file;
};

extern SimState *sim;

// Time since the run started: virtual, or the real monotonic clock.
int64_t sim_elapsed_ns();
// The world's system clock.
int64_t sim_unix_us();
// Sets up the devices and clocks of a run over `sim->world`.
void sim_begin_run();
// Settles the devices at the final clock and writes the clock back.
void sim_end_run();
