// Virtual time: a sleep of a run without --realtime.
#pragma once

#include <cstdint>

// The world's clock moves on when every virtual run on the world sleeps, to
// the earliest wake-up among them, so that runs which share the world share
// one virtual time, as processes on one Pi share the real one. A run alone
// on its world moves the clock at once. Called inside a SimAccess.
void sim_sleep_virtual(int64_t ns);

// Time passes for this run for `us`, as in a sleep but without its trace
// entry: a sleep, or a call that blocks in the kernel (an adapter's
// transfer). Virtual for a run without --realtime, real otherwise. Called
// outside any SimAccess.
void sim_pass_time(unsigned us);
