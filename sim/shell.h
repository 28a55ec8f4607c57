// The simulated shell.
#pragma once

#include <ctime>
#include <string>

// Runs `command` on the world: records it in the trace and returns the
// world's `shell_exit`; a `date -s +%Y%m%d%T -s "YYYYMMDD H:M:S"` also sets
// the world's clock to that local time, as GNU date would. Called inside a
// SimAccess.
int sim_shell(const std::string &command);

// The local time such a date command sets; false for any other command.
bool parse_date_command(const std::string &cmd, struct tm *tm, long *offset_s);
