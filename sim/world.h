// The world file: the simulated Pi's state between runs, its defaults, its
// validation and its atomic save.
#pragma once

#include "sim/board.h"
#include "sim/bus.h"
#include "sim/rtc.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

constexpr int64_t DEFAULT_UNIX_US = 1767225600000000;  // 2026-01-01 00:00:00 UTC

struct World {
  nlohmann::json raw = nlohmann::json::object();  // as loaded; unknown keys survive a save
  int64_t unix_us = DEFAULT_UNIX_US;
  std::string tz = "UTC0";
  bool root = true;
  bool has_ranges = true;
  std::vector<uint32_t> soc_ranges = {0x7e000000, 0x3f000000, 0x01000000};
  bool dev_mem = true;
  long long lock_count = 1;
  bool lock_open_fails = false;
  std::vector<Board> boards;
  Rtc rtc;
  int shell_exit = 0;
  std::vector<Fault> faults;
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
// Reads and validates `path`; a missing file gives the default world.
// Throws WorldError.
World world_load(const std::string &path);
// Temporary file in the same folder, fsync, rename. Throws WorldError.
void world_save(const World &w, const std::string &path);
