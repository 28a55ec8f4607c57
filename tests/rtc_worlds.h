// Small worlds for the RTC tests: a clock in Berlin's time zone, the RTC's
// registers built from a date, and the board's registers with a few set.
#pragma once

#include "tests/harness.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

constexpr int RTC_ADDR = 0x6F;
inline const char *const BERLIN_TZ = "CET-1CEST,M3.5.0,M10.5.0/3";

inline int bcd(int v) { return (v / 10) << 4 | v % 10; }

// What the RTC's registers hold, in the form the chip stores it.
struct RtcDate {
  int year, month, day, hour, minute, second, weekday;
};

// Registers 0x00-0x1F of a running chip (ST and OSCRUN set) at `d`.
inline std::vector<int> rtc_registers(const RtcDate &d, int wkday_bits = 0x20) {
  std::vector<int> r(32, 0);
  r[0x00] = 0x80 | bcd(d.second);
  r[0x01] = bcd(d.minute);
  r[0x02] = bcd(d.hour);
  r[0x03] = wkday_bits | d.weekday;
  r[0x04] = bcd(d.day);
  r[0x05] = bcd(d.month);
  r[0x06] = bcd(d.year - 2000);
  return r;
}

// `regs` with CONTROL set to `control` and alarm 0 at `at` (its year is not
// used: the alarm has none), ALM0WKDAY holding `wkday_bits` with the weekday.
inline std::vector<int> with_alarm(std::vector<int> regs, int control, const RtcDate &at,
                                   int wkday_bits = 0x70) {
  regs[0x07] = control;
  regs[0x0A] = bcd(at.second);
  regs[0x0B] = bcd(at.minute);
  regs[0x0C] = bcd(at.hour);
  regs[0x0D] = wkday_bits | at.weekday;
  regs[0x0E] = bcd(at.day);
  regs[0x0F] = bcd(at.month);
  return regs;
}

// The default world's board registers, as tarnlet-sim creates them.
inline std::vector<int> default_board_registers() {
  static std::vector<int> registers;
  if (registers.empty()) {
    std::string path = make_temp_dir() + "/default.json";
    SimRun r = run_sim_file(path, {"-sw_rev"});
    registers = r.world["boards"][0]["registers"].get<std::vector<int>>();
  }
  return registers;
}

// A traced world whose board has the given registers changed.
inline json world_with_board(const std::map<int, int> &changes) {
  json world = traced_world();
  std::vector<int> regs = default_board_registers();
  for (auto [reg, value] : changes) regs[reg] = value;
  json board = board_at(0);
  board["registers"] = regs;
  world["boards"] = json::array({board});
  return world;
}

// The world's clock at `unix_s` seconds (plus `us`), local time in Berlin.
inline void set_clock(json &world, long long unix_s, long long us = 0) {
  world["clock"] = {{"unix_us", unix_s * 1000000 + us}, {"tz", BERLIN_TZ}};
}

// The world's clock half a second before `unix_s`: setting the RTC waits for
// the system clock's next second, so the time it writes is that of `unix_s`.
inline void set_clock_before(json &world, long long unix_s) { set_clock(world, unix_s - 1, 500000); }

// The RTC transfers as trace lines, in order.
inline std::vector<std::string> rtc_lines(const SimRun &run) {
  std::vector<std::string> lines;
  for (const auto &l : trace_lines_without_polls(run))
    if (l.rfind("write 0x6f", 0) == 0 || l.rfind("read 0x6f", 0) == 0) lines.push_back(l);
  return lines;
}

// A fault on the RTC's transfers: reads after a pointer of `reg`, or writes
// beginning with `reg`.
inline json rtc_fault(const std::string &dir, int reg, int nth = 1, int times = 1) {
  return {{"addr", RTC_ADDR}, {"dir", dir}, {"prefix", {reg}},
          {"nth", nth},       {"times", times}, {"effect", "nack"}};
}

inline json board_read_fault(int reg) {
  return {{"addr", 0}, {"dir", "read"}, {"prefix", {0x40, reg}}, {"effect", "nack"}};
}
