// Virtual time: a sleep of a run without --realtime.
#pragma once

#include <cstdint>

// The world's clock moves on when every virtual run on the world sleeps, to
// the earliest wake-up among them, so that runs which share the world share
// one virtual time, as processes on one Pi share the real one. A run alone
// on its world moves the clock at once. Called inside a SimAccess.
void sim_sleep_virtual(int64_t ns);
