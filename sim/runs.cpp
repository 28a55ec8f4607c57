// The runs on one world: finding this one, their open "lock" entries, and
// dropping those whose processes have died.
#include "sim/live.h"
#include "sim/state.h"

using nlohmann::json;

Participant *sim_me(SimState &s) {
  for (Participant &p : s.participants)
    if (p.pid == s.pid) return &p;
  return nullptr;
}

json lock_json(const LockEntry &e, int pid) {
  json j = {{"op", "lock"}, {"t_us", e.t_us}, {"tries", e.tries}, {"taken", e.taken}, {"pid", pid}};
  if (e.taken) {
    j["taken_us"] = e.taken_us;
    j["taken_at"] = e.taken_at;
  }
  return j;
}

void sim_close_lock_entry(SimState &s, Participant &p) {
  if (p.lock.index < 0) return;
  s.bus.write_entry(p.lock.index, lock_json(p.lock, p.pid));
  p.lock = LockEntry{};
}

void sim_reap_dead(SimState &s) {
  if (!s.live) return;
  for (size_t i = 0; i < s.participants.size();) {
    Participant &p = s.participants[i];
    if (p.pid != s.pid && !live_alive(*s.live, p.pid)) {
      sim_close_lock_entry(s, p);
      s.participants.erase(s.participants.begin() + long(i));
    } else {
      i++;
    }
  }
}
