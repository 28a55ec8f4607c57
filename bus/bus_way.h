// The calls that a way to the bus answers. bus/way.cpp chooses one table
// for a run and goes through it: BSC1 driven through /dev/mem (bus/bsc.h)
// or the kernel's adapter /dev/i2c-N (bus/adapter.h). Each call returns
// why it failed along with the failure.
#pragma once

#include "bus/bus.h"

#include <cstdint>

// How a way's opening for one transaction ended.
enum class BeginFault {
  None,        // ready
  Said,        // failed, its cause said on standard error
  MapRefused,  // BSC1: the kernel refuses to map the registers (EPERM); not
               // said, for the way may go through the kernel's adapter instead
  NoNode,      // the adapter: its node cannot be had (`error` says why); not
               // said, for what to advise depends on why the run came this way
};
struct BeginOutcome {
  BeginFault fault = BeginFault::None;
  int error = 0;  // NoNode: the errno (EOPNOTSUPP: no plain I2C messages)
};

// How one transfer ended: on BSC1 the controller tells a NACK, a clock
// stretched past the timeout, or a transfer that never finished within its
// polls; through the adapter the call's errno tells.
enum class TransferFault { None, Nack, ClockStretch, Stall, Errno };
struct TransferOutcome {
  TransferFault fault = TransferFault::None;
  int error = 0;  // Errno: the errno
};

struct BusWay {
  // Makes `profile`'s target the one of the transfers that follow.
  BeginOutcome (*begin)(const BusProfile &profile);
  // One transfer: START, the address, the bytes, STOP. Silent on failure.
  TransferOutcome (*write)(const uint8_t *bytes, int length);
  TransferOutcome (*read)(uint8_t *buffer, int length);
  // A failure of this way's, for a caller's message: "NACK",
  // "Remote I/O error (EREMOTEIO) from /dev/i2c-1".
  const char *(*failure_text)(const TransferOutcome &failure);
  // Whether a kernel driver has claimed `address`; said once a run for each
  // address on standard error unless `quiet`.
  bool (*claimed)(int address, bool quiet);
};
