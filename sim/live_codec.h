// The shared live state as bytes (sim/live_fields.h lists what it holds).
#pragma once

#include <cstddef>
#include <string>

struct SimState;

// Appends the encoding of `s` to `out`; returns the length of its schedule
// part (the clock and the runs), which comes first.
size_t live_encode(const SimState &s, std::string &out);
// Loads `blob` into `s`; false when it is cut short or damaged (then `s`
// holds part of it). `sched_len` receives the schedule part's length.
bool live_decode(const std::string &blob, SimState &s, size_t *sched_len);
