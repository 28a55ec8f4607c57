#include "bus/failure_lines.h"

namespace {

TransferFailureSink failure_sink;

}  // namespace

void bus_set_failure_sink(TransferFailureSink sink) { failure_sink = sink; }

void bus_tell_failure(TransferFailure failure) {
  if (failure_sink.tell) failure_sink.tell(failure, failure_sink.context);
}
