// One fuzz input run in-process against a fresh simulated world. The fuzzers
// and the corpus replay test call these; both return what the run returned
// (the tool's exit status, or 2 for a world the simulator refused), or -1
// when the input was skipped.
#pragma once

#include <cstddef>
#include <cstdint>

// The input is the argument list, entries split at NUL bytes.
int fuzz_cli_input(const uint8_t *data, size_t size);
// The input is the text of a world file; the run is `-status` on it.
int fuzz_world_input(const uint8_t *data, size_t size);
