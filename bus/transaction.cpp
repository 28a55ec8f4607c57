// The opening of every transaction, whatever its target.
#include "bus/bus.h"
#include "bus/failure_lines.h"

Status bus_transaction_begin(const BusProfile &profile) {
  // Before the lock: the way may wait for the kernel's driver to probe.
  bus_way_settle();
  if (bus_lock_acquire(BUS_LOCK_ATTEMPTS) != 0) return 1;
  if (bus_begin(profile) != 0) {
    bus_tell_failure(TransferFailure::Init);
    return 1;
  }
  return 0;
}
