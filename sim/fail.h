// The simulator's own trouble while the tool runs (its files in /dev/shm, a
// damaged live state): the reason on standard error and exit status 2, as
// for a bad world. Nothing is thrown through the tool's code.
#pragma once

#include <string>

// The world file the reasons name.
void sim_fail_world(const std::string &path);
[[noreturn]] void sim_fail(const std::string &reason);
