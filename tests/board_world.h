// A small world builder for tests of the board's commands, and readers for
// what crossed the bus to it. The board sits at bus address 0.
#pragma once

#include "board/registers.h"
#include "tests/harness.h"

#include <utility>
#include <vector>

// One board in application mode whose registers are all 0 apart from the
// signature; the test sets the fields it is about.
struct BoardWorld {
  std::vector<int> registers = std::vector<int>(REGISTER_IMAGE_SIZE, 0);
  std::string mode = "application";
  json faults = json::array();

  BoardWorld() {
    registers[0] = APP_SIGNATURE;
    registers[1] = APP_SIGNATURE ^ 0xFF;
  }
  BoardWorld &u8(int reg, int value) {
    registers[reg] = value;
    return *this;
  }
  BoardWorld &u16(int reg, unsigned value) {
    registers[reg] = value & 0xFF;
    registers[reg + 1] = value >> 8 & 0xFF;
    return *this;
  }
  BoardWorld &fault(const json &f) {
    faults.push_back(f);
    return *this;
  }
  BoardWorld &in_bootloader() {
    mode = "bootloader";
    return *this;
  }
  json world() const {
    json w = traced_world();
    w["boards"] = json::array({{{"address", 0}, {"mode", mode}, {"registers", registers}}});
    if (!faults.empty()) w["faults"] = faults;
    return w;
  }
};

// Every read to the board fails (not acknowledged).
inline json read_nack() { return {{"addr", 0}, {"dir", "read"}, {"effect", "nack"}}; }

// The board's 72 registers after the run.
inline std::vector<int> board_registers(const SimRun &run) {
  return run.world["boards"][0]["registers"].get<std::vector<int>>();
}

inline unsigned board_u16(const SimRun &run, int reg) {
  std::vector<int> r = board_registers(run);
  return unsigned(r[reg]) | unsigned(r[reg + 1]) << 8;
}

// The board reads of the run as (first register, bytes read) in order: an
// application read pointer followed by the read it sets up.
inline std::vector<std::pair<int, int>> board_reads(const SimRun &run) {
  std::vector<std::pair<int, int>> found;
  std::vector<json> t = transfers(run);
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const json &w = t[i];
    if (w["op"] == "write" && w["addr"] == 0 && w["bytes"].size() == 2 &&
        w["bytes"][0] == APP_READ_PREFIX && t[i + 1]["op"] == "read")
      found.emplace_back(w["bytes"][1].get<int>(), int(t[i + 1]["bytes"].size()));
  }
  return found;
}

// The three writes of a board command with `code`.
inline std::vector<std::vector<int>> command_writes(int code) {
  return {{REG_COMMAND, code}, {REG_GUARD_1, BOARD_GUARD_1}, {REG_GUARD_2, BOARD_GUARD_2}};
}

// Concatenates lists of board writes.
inline std::vector<std::vector<int>> then(std::vector<std::vector<int>> a,
                                          const std::vector<std::vector<int>> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
