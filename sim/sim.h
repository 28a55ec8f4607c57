// tarnlet-sim as a library: one whole run (join the world, run the tool,
// save the world) in this process, and the names of a world's private
// objects.
#pragma once

#include <string>

// `tarnlet-sim [--realtime] WORLD [OPTION ...]` or `tarnlet-sim --help`:
// argv[0] is the program's name. Returns the exit status: the tool's (low 8
// bits), 0 for --help, or 2 for a usage error (a WORLD that begins with a
// dash among them) or a bad world. A register access that the model does
// not have ends the process with status 3 (sim/mmio.h).
int sim_main(int argc, char **argv);

// One run on the world file `path` with `body(context)` in the place of the
// tool's command line, for programs other than the tool that run the
// shipped code on the simulated Pi (the MQTT bridge, one run per reading):
// joins the world's live state (or starts it from the file), runs the body,
// saves the world and leaves. Returns the body's result (its low 8 bits), or
// 2 for a world that cannot be read or saved (the reason on standard error;
// the body not run when it could not be read).
int sim_run_world(const char *path, bool realtime, int (*body)(void *context), void *context);

struct SimNames {
  std::string semaphore;   // "/tarnlet-sim-<hash>"
  std::string lock_file;   // "/tmp/tarnlet-sim-<hash>.buslock"
  std::string live_file;   // "/dev/shm/tarnlet-sim-<hash>.live": the live state (sim/live.h)
  std::string trace_file;  // "/dev/shm/tarnlet-sim-<hash>.trace": its trace log
                           // (in /tmp where there is no /dev/shm)
  // The Pi's files that outlast a run, beside the world file: the UTC offset
  // the RTC was last set in ("WORLD.rtc-offset", the real
  // /var/lib/tarnlet/rtc-offset) and systemd-timesyncd's stamp
  // ("WORLD.timesync-clock", the real /var/lib/systemd/timesync/clock, of
  // which only the modification time counts).
  std::string rtc_offset_file;
  std::string timesync_clock_file;
};

// The world's hash is FNV-1a (64 bits) of its absolute path: the real path
// of its folder, a slash, its name.
SimNames sim_names(const std::string &world_path);
