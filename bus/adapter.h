// The kernel's I2C adapter, /dev/i2c-N (i2c-dev), as a way to the bus.
//
// Each transfer is one I2C_RDWR call with one message, so the wire sees
// what a BSC1 transfer puts there: START, the address, the bytes, STOP. A
// pointer write and the read after it stay two calls with the board's pause
// between them. The node stays open for the run (the kernel configures
// nothing for it between transactions); no BSC1 or GPIO register is touched
// and /dev/mem is never opened this way.
//
// The opening fails with BeginFault::NoNode and the errno when the node
// cannot be opened or does not run plain I2C messages (EOPNOTSUPP: I2C_FUNCS
// lacks I2C_FUNC_I2C); such a failure is remembered, and the node not tried
// again in this run. It fails with its cause said when a kernel driver has
// claimed the target.
#pragma once

#include "bus/bus_way.h"

extern const BusWay ADAPTER_WAY;

// The adapter this run goes through; opened at its first use.
void adapter_select(int number);
int adapter_number();
