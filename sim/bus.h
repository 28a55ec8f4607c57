// The wire behind BSC1: which device answers an address, the injected
// transfer faults, and the trace of what crossed it.
#pragma once

#include "sim/board.h"
#include "sim/rtc.h"

#include <nlohmann/json.hpp>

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

// A device on the bus: a board (index into boards) or the RTC.
struct Device {
  enum Kind { None, BoardDevice, RtcDevice } kind = None;
  int index = 0;
};

struct SimBus {
  std::vector<Board> *boards = nullptr;
  Rtc *rtc = nullptr;
  std::vector<Fault> *faults = nullptr;
  nlohmann::json *trace = nullptr;  // null: nothing is recorded
  std::map<int, std::vector<uint8_t>> last_write;  // per address, this run

  Device find(int addr) const;
  // Counts the transfer against every fault it matches; the effect of the
  // first one whose turn it is, or Ok.
  Outcome fault_for(int addr, bool read, const std::vector<uint8_t> &write_bytes);
  bool acks_write_byte(Device d, int index, uint8_t byte) const;
  void deliver_write(Device d, const std::vector<uint8_t> &bytes, int64_t now_us);
  std::vector<uint8_t> take_read(Device d, int n, int64_t now_us);
  // Whether this run records a trace. Callers test it before they build an
  // entry, so that a run without a trace spends nothing on one.
  bool tracing() const { return trace != nullptr; }
  // Appends an entry to the trace; its index, or -1 when not tracing.
  int record(nlohmann::json entry);
  nlohmann::json *entry(int index);
};
