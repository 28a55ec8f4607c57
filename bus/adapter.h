// The kernel's I2C adapter, /dev/i2c-N (i2c-dev), as a way to the bus.
//
// Each transfer is one I2C_RDWR call with one message, so the wire sees
// what a BSC1 transfer puts there: START, the address, the bytes, STOP. A
// pointer write and the read after it stay two calls with the board's pause
// between them. The node stays open for the run (the kernel configures
// nothing for it between transactions); no BSC1 or GPIO register is touched
// and /dev/mem is never opened this way.
#pragma once

#include "bus/bus.h"

// The adapter this run goes through; opened at its first use.
void adapter_select(int number);
int adapter_number();
// 0 when the node is open and runs plain I2C messages, else the errno of
// the failure (EOPNOTSUPP: I2C_FUNCS lacks I2C_FUNC_I2C). A failure is
// remembered: the node is not tried again in this run.
int adapter_open();
// The target of the transfers that follow; 1 when a kernel driver has
// claimed it.
Status adapter_begin(const BusProfile &profile);
// Silent on failure: adapter_failure_errno and adapter_failure_text say why.
Status adapter_write(const uint8_t *bytes, int length);
Status adapter_read(uint8_t *buffer, int length);
int adapter_failure_errno();
const char *adapter_failure_text();
// Whether a kernel driver has claimed `address` (I2C_SLAVE answers EBUSY);
// said once a run for each address on standard error unless `quiet`.
bool adapter_claimed(int address, bool quiet);
void adapter_reset();
