// A run's membership of the world's live state (sim/live.h).
#pragma once

#include "sim/sim.h"
#include "sim/state.h"

#include <cstdint>
#include <string>

struct Run {
  std::string path;
  SimNames names;
  SimState *state;
};

// The run of tarnlet-sim in this process, while sim_main runs it.
extern Run *sim_run;

// Takes this run into the world's live state, or starts that state from the
// world file (whose text hashes to `file_hash`) when no run is live on it
// (and none was killed since the file was written). Called with the live
// state locked.
void run_join(Run &run, uint64_t file_hash);
// Saves the world; the last run to leave ends the live state. Returns false
// when the world could not be saved (the reason on standard error).
bool run_leave(Run &run);

// After a register access or an adapter's message: when the controller or
// the adapter has ended a transfer that a "power_cut" fault names, the Pi
// loses power now (see power_cut in
// sim/join.cpp). Nothing happens for a run of the tool's functions that
// sim_main does not hold.
void sim_power_cut_if_due();

// After a register access that was stray (sim/mmio.h): the run ends with
// exit status 3, the world saved with the entry in its trace.
void sim_stray_end_if_due();
