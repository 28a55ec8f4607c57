// The bare lines a failed transfer shows among a command's output ("Error:
// I2C read error"). The bus and the board link say which failure it was as
// it happens, before they give the reason on standard error, and the front
// end prints the line where the command's other lines go.
#pragma once

enum class TransferFailure {
  Init,          // the transaction could not begin on the way to the bus
  LockUnopened,  // the bus lock's semaphore cannot be opened
  LockStuck,     // the bus lock stayed taken through every attempt
  Read,          // a read from the board failed
  Write,         // a write to the board failed
};

// Where the run's failures go: `tell` with `context`, or nowhere while
// `tell` is null (a fresh process; bus/run_state.h holds it).
struct TransferFailureSink {
  void (*tell)(TransferFailure failure, void *context) = nullptr;
  void *context = nullptr;
};

void bus_set_failure_sink(TransferFailureSink sink);
// Tells the run's sink of `failure`.
void bus_tell_failure(TransferFailure failure);
