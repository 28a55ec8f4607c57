// The simulated Pi as one run sees it: the world's state, shared with every
// other run on the same world (sim/live.h), and what belongs to this process
// alone (its mappings, its fault counters, its place in the trace log).
#pragma once

#include "sim/bsc.h"
#include "sim/world.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct SimMapping {
  uintptr_t start;
  size_t length;
  uint32_t base;  // physical address of the first byte
};

// The trace entry of one bus-lock acquire, kept open while the tries go on.
struct LockEntry {
  int64_t index = -1;  // its place in the trace; -1 while none is open
  int64_t t_us = 0;    // the first try
  long long tries = 0;
  bool taken = false;
  int64_t taken_us = 0;
  int64_t taken_at = 0;  // the trace's length when the bus was taken
};

// A run on the world: its process and where it stands in virtual time.
struct Participant {
  int pid = 0;
  bool realtime = false;
  bool sleeping = false;  // in a virtual sleep until wake_ns
  int64_t wake_ns = 0;
  LockEntry lock;
};

struct LiveLink;

// An open node of the kernel's adapter (sim/i2c_dev.cpp).
struct SimAdapterFd {
  int fd = -1;
  int timeout_10ms = 100;  // I2C_TIMEOUT: the kernel's default, one second
};

// What every run on the world shares, beside the world's devices (its
// boards and RTC, in `SimState::world`): sim/live_fields.h lists it all for
// the live state, which carries it from run to run.
struct SharedState {
  int64_t clock_ns = 0;       // the world's clock, since its live state began
  int64_t unix_base_us = 0;   // the system clock at clock_ns 0
  int64_t mono_ref_ns = 0;    // the monotonic clock when a realtime run last moved clock_ns
  int64_t trace_next = 0;     // the next free place in the trace
  std::vector<Participant> participants;
  uint32_t gpfsel[6] = {};
  Bsc bsc;
};

// One run's view: the shared part, the world as this run loaded it (its
// settings; its devices as the runs share them), and this process's own.
struct SimState : SharedState {
  World world;

  bool realtime = false;
  int pid = 0;
  SimBus bus;
  std::vector<SimMapping> mappings;
  std::vector<int> mem_fds;
  std::vector<SimAdapterFd> adapter_fds;  // open /dev/i2c-N nodes
  bool adapter_cut_due = false;  // an adapter's message that a power_cut names has ended
  std::string sem_name;
  std::string lock_file;
  std::string rtc_offset_file;      // SimNames' files of the Pi's clock records
  std::string timesync_clock_file;
  std::set<std::string> other_lock_files;  // those this run opened
  std::string trace_out;      // trace lines not yet appended to the log
  LiveLink *live = nullptr;   // null: a world of this process alone
  int depth = 0;              // nesting of SimAccess
  bool publish_due = false;   // a bus transaction ended in this access
  bool stray_seen = false;    // an access to no register (sim/mmio.h): the run ends
};

extern SimState *sim;

// ---- the clocks (sim/clock.cpp) ----
// The world's clock, in nanoseconds since its live state began.
int64_t sim_elapsed_ns();
// The world's system clock.
int64_t sim_unix_us();
int64_t sim_mono_ns();
// A realtime run moves the world's clock by the real time since a realtime
// run last did.
void sim_follow_real_time(SimState &s);

// ---- the devices (sim/devices.cpp) ----
// Wires this run's bus and controller to the world's devices.
void sim_wire(SimState &s);
// Fresh devices and clock for a world whose live state begins now.
void sim_fresh_devices(SimState &s);
// Brings the world's saved values up to the devices: the RTC's time, the
// clock, the GPIO function select and BSC1's registers.
void sim_settle_world(SimState &s);
// Unmaps this process's peripheral windows.
void sim_release_process(SimState &s);
// A run of the tool's own functions in this process over `sim->world`, with
// no other run sharing it (no live state): fresh devices and clock, then at
// the end the devices settled and the clock written back.
void sim_begin_run();
void sim_end_run();

// ---- the runs on the world (sim/runs.cpp) ----
// This run among the runs on the world, or null.
Participant *sim_me(SimState &s);
// Writes a run's open "lock" entry to the trace.
void sim_close_lock_entry(SimState &s, Participant &p);
// Drops the runs whose processes have died, writing their open entries.
void sim_reap_dead(SimState &s);
nlohmann::json lock_json(const LockEntry &e, int pid);

// ---- the hand-over (sim/access.cpp) ----
// Every platform call that reads or changes the world holds one of these:
// it takes the world's state from the other runs and hands its changes back
// when the outermost one ends.
struct SimAccess {
  SimAccess();
  ~SimAccess();
  SimAccess(const SimAccess &) = delete;
  SimAccess &operator=(const SimAccess &) = delete;
};
