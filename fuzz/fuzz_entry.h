// One fuzz input run in-process against a fresh simulated world. The fuzzers
// and the corpus replay test call these; both return what the run returned
// (the tool's exit status, or 2 for a world the simulator refused), or -1
// when the input was skipped.
#pragma once

#include <cstddef>
#include <cstdint>

// The input is the argument list, entries split at NUL bytes.
int fuzz_cli_input(const uint8_t *data, size_t size);
// The input is the text of a world file; on it run `-status`, `-rtc_status`,
// `-set_wake_up_sources 0 0 90` and `-rtc_copy_time_to_pi`, one after the
// other, and the result is the last one's. A world that the simulator saved
// and then refuses aborts.
int fuzz_world_input(const uint8_t *data, size_t size);
