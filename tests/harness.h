// Runs tarnlet-sim against a world built in the test and reads back what
// happened: standard output, the exit status, and the world file with its
// trace.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

using json = nlohmann::json;

struct SimRun {
  int pid = -1;          // the process of the run
  int exit_code = -1;    // the exit status of tarnlet-sim
  std::string out;       // standard output, byte for byte
  std::string err;       // standard error
  json world;            // the world file after the run (null if unreadable)
  std::string world_path;
};

// A world with an empty trace, so that the run records what crossed the bus.
json traced_world();

// A fault that answers NACK to each transfer to `addr` in direction `dir`
// ("write" or "read") whose bytes begin with `prefix` (every one when it is
// empty).
json nack(int addr, const std::string &dir, const std::vector<int> &prefix = {});

// -board_info on a traced world whose kernel refuses to map the registers
// its drivers claim (a strict /dev/mem); checks that it printed the init
// failure, exited 1 and sent nothing, and returns the run.
SimRun refused_mapping_run();

// Writes `world` to a fresh file and runs `tarnlet-sim WORLD args...`.
SimRun run_sim(const json &world, const std::vector<std::string> &args,
               bool realtime = false);
// Runs tarnlet-sim on a world file that already exists (or is to be created).
SimRun run_sim_file(const std::string &world_path, const std::vector<std::string> &args,
                    bool realtime = false);
// Starts tarnlet-sim with these arguments after the program name, its
// standard output and error going to the two files; the child's pid.
pid_t start_sim(const std::vector<std::string> &args, const std::string &out_path,
                const std::string &err_path);
// Runs tarnlet-sim on `world_path` as another user and group, with these
// supplementary groups, for what root may do and others may not; the
// world's folder must let that user write. The exit code is
// SIM_CANNOT_CHANGE_USER when the change is not allowed.
SimRun run_sim_file_as(unsigned uid, unsigned gid, const std::string &world_path,
                       const std::vector<std::string> &args, const std::vector<unsigned> &groups = {});
constexpr int SIM_CANNOT_CHANGE_USER = 126;
// Runs tarnlet-sim with exactly these arguments after the program name.
SimRun run_sim_raw(const std::vector<std::string> &argv, const std::string &world_path);

// A fresh, empty directory for one test.
// tarnlet-sim as a shell command word list, quoted: the emulator first for a
// cross-built one.
std::string sim_shell_command();
std::string make_temp_dir();
// The schedule's meaning is systemd's: without its evaluator there is none.
#define NEEDS_SYSTEMD_ANALYZE()                                           \
  if (access("/usr/bin/systemd-analyze", X_OK) != 0)                      \
  GTEST_SKIP() << "/usr/bin/systemd-analyze is not installed (Debian's systemd)"

// The sleep timer the generator writes from `settings`, with these lines of
// its own between the timer's fixed lines and the retry that ends it.
std::string generated_timer(const std::string &settings, const std::string &own_lines);

std::string read_file(const std::string &path);
// The words after the binary on the ExecStart line of the systemd unit
// template at `unit_path`; checks that the line is there and starts the
// installed tarnlet.
std::vector<std::string> exec_start_arguments(const std::string &unit_path);
void write_file(const std::string &path, const std::string &content);

// The power-event settings of a 12 V battery, without a solar wake, the
// board at 00 and power_off_delay_seconds 60 (so that a wake must lie at
// least 60 s plus the 60 s margin after the request).
extern const std::string POWER_SETTINGS;
// `text` as a settings file named `name` in `dir`, as root would leave it
// (0644); its path.
std::string settings_file(const std::string &text, const std::string &dir = make_temp_dir(),
                          const std::string &name = "tarnlet.conf");

// The run's own trace entries (its process's, in the world's trace that
// runs on one world share) whose "op" is `op` (all when op is empty).
std::vector<json> trace_entries(const SimRun &run, const std::string &op = "");
// The transfers ("write" and "read" entries), in order.
std::vector<json> transfers(const SimRun &run);
// The byte lists of the write transfers to `addr`, in order.
std::vector<std::vector<int>> writes_to(const SimRun &run, int addr);
// The sleeps the tool asked for, in order.
std::vector<long long> sleeps(const SimRun &run);

// The trace as one line an entry, for comparing whole sequences:
//   "lock tries=1 taken"      "unlock posted"      "sleep 1000"
//   "write 0x00 40 00 ok"     "read 0x00 n=72 ok"  "shell date ... exit=0"
std::vector<std::string> trace_lines(const SimRun &run);
// One trace entry in that form.
std::string trace_line(const json &entry);
// The same without the transfer loops' poll sleeps (200 and 500 us).
std::vector<std::string> trace_lines_without_polls(const SimRun &run);
// A board address as the world file and the trace give it.
json board_at(int address, const std::string &mode = "application");

// The bus lock as a world's trace shows it across the runs on the world.
// A run's transaction reaches from the place in the trace where it took the
// lock ("taken_at" of its "lock" entry) to its "unlock" entry, or to its
// last entry when it was killed inside one.
struct BusLockCheck {
  size_t runs = 0;          // processes seen in the trace
  size_t transactions = 0;  // locks taken
  size_t transfers = 0;
  std::string fault;        // the first overlap found; empty when none
};
// Finds a transfer made outside its run's transaction or inside another
// run's, two transactions that interleave or overlap in time, and two
// transfers on the wire at once.
BusLockCheck check_bus_lock(const json &trace);
