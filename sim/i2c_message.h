// One message of an I2C_RDWR call on the simulated wire: START, the address,
// the bytes, STOP, to the same devices and with the same faults as a BSC1
// transfer. The simulated kernel's adapter runs its messages through this,
// and so does the umockdev handler that stands in for a real one.
#pragma once

#include "sim/bus.h"

#include <cstdint>
#include <vector>

// A write sends `bytes`; a read fills `bytes` (its size is the length asked
// for). A write's bytes reach the device only when all are acknowledged.
// The effect's power_cut asks the caller to cut the power once the message
// is recorded.
FaultEffect i2c_message_run(SimBus &bus, int addr, bool read, std::vector<uint8_t> *bytes, int64_t now_us);
// The errno the kernel's drivers give a failed message: EREMOTEIO for a
// NACK, ETIMEDOUT for a clock-stretch timeout or a transfer that never ends.
int i2c_message_errno(Outcome outcome);
