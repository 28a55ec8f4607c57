// The hand-over of the world's state around each platform call (see
// SimAccess in sim/state.h and sim/live.h).
#include "sim/live.h"
#include "sim/state.h"

SimState *sim = nullptr;

SimAccess::SimAccess() {
  SimState &s = *sim;
  if (s.depth++ > 0) return;
  if (s.live && !s.live->locked) {
    live_lock(*s.live);
    live_pull(*s.live, s);
  }
  sim_follow_real_time(s);
}

SimAccess::~SimAccess() {
  SimState &s = *sim;
  if (--s.depth > 0 || !s.live) return;
  bool publish = s.publish_due;
  s.publish_due = false;
  live_release(*s.live, s, publish);
}
