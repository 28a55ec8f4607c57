/*
 * Passes transfer failures to the one sink kept in run_state; setting another replaces it.
 */
#include "bus/failure_lines.h"

#include "bus/run_state.h"

void bus_set_failure_sink(TransferFailureSink sink) { run_state.failure_sink = sink; }

void bus_tell_failure(TransferFailure failure) {
  const TransferFailureSink &sink = run_state.failure_sink;
  if (sink.tell) sink.tell(failure, sink.context);
}
