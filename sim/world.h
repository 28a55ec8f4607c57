// The world file: the simulated Pi's state between runs, its defaults, its
// validation and its atomic save.
#pragma once

#include "sim/board.h"
#include "sim/bsc.h"
#include "sim/bus.h"
#include "sim/energy.h"
#include "sim/rtc.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

constexpr int64_t DEFAULT_UNIX_US = 1767225600000000;  // 2026-01-01 00:00:00 UTC
// The world's clock runs from 0001-01-01 to the end of 9999 (UTC); a world
// outside is refused, and a clock that reaches the end stays there.
constexpr int64_t MIN_UNIX_US = -62135596800000000;
constexpr int64_t MAX_UNIX_US = 253402300799999999;

// Whole seconds of a clock reading, rounded towards the past.
inline int64_t unix_seconds(int64_t us) { return us / 1000000 - (us % 1000000 < 0 ? 1 : 0); }

// Beyond the keys every world file may hold, the simulator reads and writes:
//   "power_cut": {"addr", "dir", "prefix", "nth"}  the Pi loses power as the
//       nth matching transfer of a run ends (matched as a fault is): every
//       run on the world is killed, the world is saved as the board and the
//       RTC keep it, with the bus lock free as after a boot, and without this
//       key; the trace ends with {"op": "power_cut"};
//   "file_moves" (see FileMove).
// Every trace entry names the process of its run ("pid"); a transfer says
// when it ended on the wire ("end_us"), and a "lock" entry whose lock was
// taken says when ("taken_us") and where the trace stood then ("taken_at":
// the entries before that place came before the take). Runs on one world
// share one trace (sim/live.h).
// The kernel's side of the I2C bus: its driver on BSC1, its adapter node,
// its claim on the RTC's address.
struct KernelI2c {
  bool bsc1_bound = false;
  int adapter = -1;  // N of /dev/i2c-N; -1 for none (null in the file)
  bool rtc_claimed = false;
  // I2C_FUNCS: I2C_FUNC_I2C (bit 0) and I2C_FUNC_SMBUS_EMUL, as i2c-bcm2835
  // and the RP1's driver answer.
  unsigned long funcs = 0x0eff0009;
  // `bsc1_status`: the `status` property of BSC1's device-tree node; absent
  // from the file, "okay" where the driver is bound and "disabled"
  // elsewhere; null for a node without one.
  bool bsc1_status_given = false;
  bool bsc1_status_none = false;
  std::string bsc1_status;
  // `probe_us`: the world's clock (as clock.unix_us) at which i2c-bcm2835
  // probes BSC1, as a boot that is still under way has it: before then the
  // driver is not bound and neither the adapter nor its node exists.
  bool has_probe_us = false;
  int64_t probe_us = 0;
};

struct World {
  nlohmann::json raw = nlohmann::json::object();  // as loaded; unknown keys survive a save
  int64_t unix_us = DEFAULT_UNIX_US;
  std::string tz = "UTC0";
  bool root = true;
  bool has_ranges = true;
  std::vector<uint32_t> soc_ranges = {0x7e000000, 0x3f000000, 0x01000000};
  bool dev_mem = true;
  bool dev_mem_strict = false;  // a mapping that covers the GPIO block fails with EPERM
  uint32_t gpfsel[6] = {};      // `gpio.fsel`: as the run finds them; saved as it left them
  BscRegisters bsc1;            // the same for BSC1's registers
  long long lock_count = 1;
  bool lock_open_fails = false;
  // `lock.kept`: the semaphore and the lock files outlive the world's runs,
  // as the real ones last until the next boot; a run then finds them as the
  // last run left them, its owner and mode included (or, where none is,
  // the tool makes them), and `lock.count` is not applied. `lock.group`: the gid that
  // stands for the system's i2c group (null: the group database's).
  bool lock_kept = false;
  long long lock_group = -1;
  std::vector<Board> boards;
  Rtc rtc;
  int shell_exit = 0;
  std::vector<Fault> faults;
  // `power_cut`: which transfer of a run the Pi loses power after, matched
  // like a fault (its effect unused).
  bool has_power_cut = false;
  Fault power_cut;
  std::vector<FileMove> file_moves;  // "file_moves": [{"before_transfer", "from", "to"}]
  KernelI2c kernel;  // "kernel"
  EnergyModel energy;  // "energy": absent, no model (sim/energy.h)
  bool has_trace = false;
  nlohmann::json trace = nlohmann::json::array();
};

// A value of the wrong type or out of range; what() is the reason.
struct WorldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

World world_default();
// Throws WorldError.
World world_from_json(const nlohmann::json &j);
nlohmann::json world_to_json(const World &w);
// Reads and validates `path`; a missing file gives the default world (and
// an empty `text`). Throws WorldError.
World world_load(const std::string &path, std::string *text = nullptr);
// The world file's text: `w` with `trace` (each entry as JSON text, in
// order) in place of its own, one entry a line; no trace key when null.
std::string world_text(const World &w, const std::vector<std::string> *trace);
// Temporary file in the same folder, fsync, rename. Throws WorldError.
void world_save_text(const std::string &text, const std::string &path);
