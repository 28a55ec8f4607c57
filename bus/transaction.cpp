// The opening of every transaction, whatever its target.
#include "bus/bus.h"
#include "bus/failure_lines.h"

Status bus_transaction_begin(const BusProfile &profile) {
  // Before the lock: the way may wait for the kernel's driver to probe.
  bus_way_settle();
  if (failed(bus_lock_acquire(BUS_LOCK_ATTEMPTS))) return Status::Failed;
  if (failed(bus_begin(profile))) {
    bus_tell_failure(TransferFailure::Init);
    return Status::Failed;
  }
  return Status::Ok;
}
