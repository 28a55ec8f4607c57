/*
 * Defines the shared run state and its reset.
 */
#include "bus/run_state.h"

#include "bus/bus.h"

RunState run_state;

void run_state_reset() {
  // Comes first: the assignment below forgets the lock files' descriptors.
  bus_lock_let_go();
  run_state = RunState{};
}
