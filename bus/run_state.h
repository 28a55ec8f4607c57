// What one run of the tool holds, from its first option to its end, in one
// place. A fresh process has RunState{}; run_state_reset brings an
// in-process rerun (the fuzzer, the tests) back to it. The values are the
// files' own: each part names the file whose functions use it, and only
// those touch it. Constants and tables are not here: a run does not change
// them.
#pragma once

#include "bus/bus_way.h"
#include "bus/diagnostics.h"
#include "bus/failure_lines.h"
#include "bus/peripheral_window.h"

struct PlatformSem;

// -i2c_bus: what the run asked for.
enum class WayAsked { Auto, Mem, Adapter };
// Why the adapter is the way: what to advise when its node cannot be had.
enum class AdapterBecause { Asked, Bsc1Bound, Rp1, MemRefused };
// This run's part in the firmware update's hold on the board.
enum class BoardHold { None, Shared, Exclusive, Refused };

struct RunState {
  // bus/diagnostics.cpp: what has been said once. Past the room, a thing
  // is said again each time rather than lost.
  struct Sayings {
    static constexpr int ROOM = 192;  // every 7-bit address claimed, and more
    static constexpr int TEXT_SLOTS = 8;
    static constexpr int TEXT_ROOM = 192;
    struct Entry {
      Said what;
      int detail;  // for a text: its slot
    };
    Entry entries[ROOM];
    int count = 0;
    char texts[TEXT_SLOTS][TEXT_ROOM];
    int text_count = 0;
  } said;

  // bus/peripheral_window.cpp (and bus/bsc.cpp reads it).
  PeripheralWindow window;

  // bus/failure_lines.cpp: where the bare lines of failed transfers go, as
  // the front end set it.
  TransferFailureSink failure_sink;

  // bus/way.cpp: the way to the bus, once decided: BSC_WAY, ADAPTER_WAY,
  // or none (nullptr) where the kernel owns the bus but offers no node.
  struct Way {
    WayAsked asked = WayAsked::Auto;
    int asked_adapter = -1;
    bool decided = false;
    const BusWay *way = nullptr;
    AdapterBecause because = AdapterBecause::Asked;
    TransferOutcome last_failure;  // the last transfer that failed
    char bsc1_device[16] = "";     // "3f804000.i2c"; empty on a SoC without BSC1
    bool probe_waited_out = false;
  } way;

  // bus/adapter.cpp: the node /dev/i2c-N the run goes through.
  struct Adapter {
    int number = -1;
    int fd = -1;
    int open_error = 0;  // why the node cannot be had, for the rest of the run
    int target = 0;
  } adapter;

  // bus/bus_lock.cpp: the bus lock, the sequences' locks and the firmware
  // update's hold.
  struct Locks {
    PlatformSem *sem = nullptr;
    bool taken = false;
    int gid = -2;  // of the locks' group: -1 where there is none, -2 before the look-up
    int file = -1;  // the bus lock's file, opened at the first transaction
    bool file_held = false;
    int tries_made = 0;  // by the last acquire that timed out
    BoardHold hold = BoardHold::None;
    int hold_file = -1;  // the firmware update's lock file
    int sequences_unlocked = 0;  // failed sequence locks still open
    bool sem_granted = false;    // the semaphore's mode and group seen to
  } locks;

  // board/link.cpp: the board's address as the command line, the settings
  // or the scan gave it (0 until set), and the exchanges under way.
  struct Board {
    int address = 0;
    bool probing = false;  // a probe says nothing of a board that does not answer
    int exchange_depth = 0;
    int exchange_lock = -1;
  } board;

  // cli/settings_file.cpp: the settings file the command line named;
  // nullptr for the installed one.
  struct Cli {
    const char *settings_named = nullptr;
  } cli;
};

extern RunState run_state;

// Lets go of what the last run still holds that the platform does not
// release at a run's end (the lock files), forgets the descriptors and
// mappings it does release, and starts the next run from RunState{}.
void run_state_reset();
