// Virtual time shared by the runs on one world.
#include "sim/scheduler.h"

#include "sim/live.h"
#include "sim/state.h"

#include <algorithm>
#include <climits>

#include <unistd.h>

namespace {

constexpr long WAIT_SLICE_US = 2000;  // how often a waiting run looks for dead ones

bool virtual_runs_asleep(const SimState &s) {
  for (const Participant &p : s.participants)
    if (!p.realtime && !p.sleeping) return false;
  return true;
}

// Every virtual run sleeps: the clock jumps to the earliest wake-up, and the
// runs due then are awake.
void advance_to_next_wake(SimState &s) {
  int64_t next = INT64_MAX;
  for (const Participant &p : s.participants)
    if (!p.realtime && p.sleeping) next = std::min(next, p.wake_ns);
  if (next == INT64_MAX) return;
  s.clock_ns = std::max(s.clock_ns, next);
  for (Participant &p : s.participants)
    if (!p.realtime && p.sleeping && p.wake_ns <= s.clock_ns) p.sleeping = false;
}

}  // namespace

void sim_sleep_virtual(int64_t ns) {
  SimState &s = *sim;
  Participant *me = sim_me(s);
  if (!me || !s.live) {
    s.clock_ns += ns;
    return;
  }
  int64_t wake = s.clock_ns + ns;
  me->sleeping = true;
  me->wake_ns = wake;
  for (;;) {
    me = sim_me(s);
    if (!me || !me->sleeping || s.clock_ns >= wake) break;
    if (virtual_runs_asleep(s)) {
      advance_to_next_wake(s);
      continue;
    }
    if (!live_wait(*s.live, s, WAIT_SLICE_US)) sim_reap_dead(s);
  }
  if (me) me->sleeping = false;
}

void sim_pass_time(unsigned us) {
  {
    SimAccess access;
    if (!sim->realtime) {
      sim_sleep_virtual(int64_t(us) * 1000);
      return;
    }
  }
  if (sim->live && sim->live->locked) {  // no run waits out a real sleep
    live_push(*sim->live, *sim);
    live_unlock(*sim->live);
  }
  usleep(us);
}
