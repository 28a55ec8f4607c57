// The wire behind BSC1: which device answers an address, the injected
// transfer faults, and the trace of what crossed it.
#pragma once

#include "sim/board.h"
#include "sim/rtc.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class Outcome { Ok, Nack, Clkt, Stall };

const char *outcome_name(Outcome o);

struct Fault {
  int addr = 0;
  bool read = false;
  bool has_prefix = false;
  std::vector<uint8_t> prefix;
  long long nth = 1;
  long long times = 1;  // 0: every one from nth on
  Outcome effect = Outcome::Nack;
  long long seen = 0;   // matching transfers so far in this run
};

// What the faults do to one transfer, and whether the Pi loses power as it
// ends.
struct FaultEffect {
  Outcome outcome = Outcome::Ok;
  bool power_cut = false;
};

// A device on the bus: a board (index into boards) or the RTC.
struct Device {
  enum Kind { None, BoardDevice, RtcDevice } kind = None;
  int index = 0;
};

// A transfer's trace entry while it is on the wire. It lives in the
// controller's state, which every run on the world shares, and is written
// to the trace when the transfer ends, wherever that is noticed.
struct TransferEntry {
  int64_t index = -1;  // its place in the trace; -1 while none is open
  bool reading = false;
  int64_t t_us = 0;
  uint32_t addr = 0;
  std::vector<uint8_t> bytes;
  Outcome result = Outcome::Ok;
  uint32_t div = 0, clkt = 0;
  int gpio[2] = {0, 0};
  int pid = 0;
};

nlohmann::json transfer_json(const TransferEntry &e);

// A test's change to a file beside the world file, made just before
// transfer `before_transfer` (counted from 1 in the run) starts: the file
// `from` is renamed to `to`, or removed when `to` is empty. It lets a test
// move a file the tool has open at a known point of its run. The names are
// plain names in the world's folder; the run makes them paths.
struct FileMove {
  long long before_transfer = 1;
  std::string from;
  std::string to;
};

struct SimBus {
  std::vector<Board> *boards = nullptr;
  Rtc *rtc = nullptr;
  std::vector<Fault> *faults = nullptr;
  Fault *power_cut_at = nullptr;  // its nth matching transfer cuts the power
  const std::vector<FileMove> *file_moves = nullptr;
  long long transfers_started = 0;
  std::map<int, std::vector<uint8_t>> last_write;  // per address, this run

  // The trace, shared by the runs on a world: the next free place in it and
  // this run's entries not yet handed on. Null: nothing is recorded.
  int64_t *trace_next = nullptr;
  std::string *trace_out = nullptr;
  int pid = 0;                       // every entry names the run's process

  Device find(int addr) const;
  // Counts the transfer against every fault it matches (and the power cut);
  // the effect of the first fault whose turn it is.
  FaultEffect fault_for(int addr, bool read, const std::vector<uint8_t> &write_bytes);
  // How a transfer to `d` at `addr` is answered once its address is out:
  // the faults' effect, a NACK where no device is there, and a write's bytes
  // kept as the address's last write. Both the BSC1 controller and the
  // i2c-dev messages settle their transfers here.
  FaultEffect answer(Device d, int addr, bool read, const std::vector<uint8_t> &write_bytes);
  // Counts a transfer that starts and makes the file moves due before it.
  void transfer_starting();
  bool acks_write_byte(Device d, int index, uint8_t byte) const;
  void deliver_write(Device d, const std::vector<uint8_t> &bytes, int64_t now_us);
  std::vector<uint8_t> take_read(Device d, int n, int64_t now_us);

  bool tracing() const { return trace_next != nullptr; }
  // Appends a finished entry (its "pid" added); its place, or -1.
  int64_t record(nlohmann::json entry);
  // A place for an entry that is written later with write_entry.
  int64_t reserve();
  void write_entry(int64_t index, const nlohmann::json &entry);
};

// One line of the trace log: the entry's place, a tab, the entry as JSON.
std::string trace_line(int64_t index, const nlohmann::json &entry);
