// The fault matrix: each option runs once on a healthy simulated Pi to count
// its transfers; then once more for every transfer k with that transfer not
// acknowledged, and for a sample of k with a clock-stretch timeout and with a
// transfer that never completes. Every faulted run must end with a failure
// the user can see (an error line and a failing exit status) unless the table
// of exceptions below says why not, must not write where a failed read
// leaves nothing to write, and must send no command code or guard byte after
// a failed write of a command exchange (its parameter, code or guards).
#include "board/registers.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>

namespace {

constexpr int BOARD = 0x00;
constexpr int RTC = 0x6F;

// ---- the options and their representative values ----------------------------

// The firmware file a row names; written into the row's folder.
const std::string FIRMWARE = "@firmware";

// A read is known by the pointer write that starts it (the board's two
// bytes, mode prefix and register, or the RTC's one) and, where that is not
// enough, by how many bytes it reads (0: any number).
struct ReadAt {
  int addr;
  std::vector<int> pointer;
  size_t length = 0;
};

// What a failed read rules out for the rest of the run. Scope::Rest: no
// entry like `forbidden` anywhere after the read. Scope::NextWrite: the next
// register write to `forbidden.addr` is not one like it.
struct Forbidden {
  std::string op;            // "write" (a register write) or "shell"
  int addr = -1;             // -1: any address
  std::vector<int> prefix;   // the write begins with these bytes
};
enum class Scope { Rest, NextWrite };
struct Guard {
  ReadAt read;
  Forbidden forbidden;
  Scope scope;
  const char *why;
};

// One option with representative values, on the world it needs.
struct Row {
  std::string name;  // the option without its dash
  std::vector<std::string> args;
  std::function<json()> world;
  int healthy_exit = 0;  // what the healthy run exits with
  std::vector<Guard> guards;
};

Row row(std::string name, std::vector<std::string> args, std::function<json()> world,
        int healthy_exit = 0, std::vector<Guard> guards = {}) {
  return {std::move(name), std::move(args), std::move(world), healthy_exit, std::move(guards)};
}

json plain_world() { return traced_world(); }

json board_world(int address) {
  json w = traced_world();
  w["boards"] = json::array({board_at(address)});
  return w;
}

// The RTC 10 ms before its seconds tick over: the wait for the tick takes a
// few reads, not a second's worth.
json rtc_near_its_tick() {
  json w = traced_world();
  w["rtc"] = {{"phase_us", 990000}};
  return w;
}

json updatable_world() {
  json w = traced_world();
  json board = board_at(BOARD);
  board["fw_rev_after_update"] = 0x24;
  w["boards"] = json::array({board});
  return w;
}

const Forbidden ANY_BOARD_WRITE = {"write", BOARD, {}};
const Forbidden ANY_RTC_WRITE = {"write", RTC, {}};
const Forbidden ANY_WRITE = {"write", -1, {}};

// A board read in application mode of register `reg`.
ReadAt app_read(int reg) { return {BOARD, {APP_READ_PREFIX, reg}, 0}; }

// The 17 registers from RTCSEC that hold the time and alarm 0.
const ReadAt RTC_TIME_READ = {RTC, {0x00}, 17};

// Nothing at all is written to the board once this read has failed.
Guard nothing_after(ReadAt read, const char *why) { return {read, ANY_BOARD_WRITE, Scope::Rest, why}; }

// A command reads the board's signature before it sends anything.
const Guard SIGNATURE_FIRST = {{BOARD, {APP_READ_PREFIX, REG_SIGNATURE}, 2}, ANY_BOARD_WRITE, Scope::Rest,
                               "nothing is sent to a board whose signature was not read"};

// In the RTC's alarm switch-off a failed CONTROL read must not be followed
// by a CONTROL write-back (there is no value to write back).
const Guard CONTROL_NOT_WRITTEN_BACK = {{RTC, {0x07}, 1}, {"write", RTC, {0x07}}, Scope::NextWrite,
                                        "no CONTROL value was read to write back"};

const std::vector<Row> &rows() {
  static const std::vector<Row> table = {
      row("i2c_addr", {"-i2c_addr", "41", "-board_info"}, [] { return board_world(0x41); }),
      // The board sits at 3: the scan probes 0 to 2 in vain first.
      row("i2c_find", {"-i2c_find"}, [] { return board_world(0x03); }, 3),
      row("rtc_set_time_from_pi", {"-rtc_set_time_from_pi"}, plain_world, 0,
       {{app_read(REG_RTC_TRIM), ANY_WRITE, Scope::Rest, "the RTC is not touched without its trim byte"},
        CONTROL_NOT_WRITTEN_BACK}),
      row("rtc_copy_time_to_pi", {"-rtc_copy_time_to_pi"}, rtc_near_its_tick, 0,
       {{RTC_TIME_READ, {"shell", -1, {}}, Scope::Rest, "no date command without the RTC's time"}}),
      row("rtc_status", {"-rtc_status"}, plain_world),
      row("board_info", {"-board_info"}, plain_world),
      row("temp", {"-temp"}, plain_world),
      row("current_5v", {"-current_5v"}, plain_world),
      row("current_solar", {"-current_solar"}, plain_world),
      row("solar_v", {"-solar_v"}, plain_world),
      row("battery_v", {"-battery_v"}, plain_world),
      row("status", {"-status"}, plain_world),
      row("fan_speed", {"-fan_speed", "75"}, plain_world, 0,
       {SIGNATURE_FIRST, nothing_after(app_read(REG_FAN), "the fan byte is rewritten only from a value read")}),
      row("io_read_inputs", {"-io_read_inputs"}, plain_world),
      row("io_read_direction", {"-io_read_direction"}, plain_world),
      row("io_set_direction", {"-io_set_direction", "2", "1"}, plain_world, 0,
       {SIGNATURE_FIRST,
        nothing_after(app_read(REG_IO_DIRECTION), "the direction byte is rewritten only from a value read")}),
      row("io_out", {"-io_out", "3", "1"}, plain_world, 0,
       {SIGNATURE_FIRST, nothing_after(app_read(REG_IO_OUTPUT), "the output byte is rewritten only from a value read")}),
      row("charger_off", {"-charger_off"}, plain_world, 0,
       {SIGNATURE_FIRST, nothing_after(app_read(REG_CHARGER), "the charger byte is rewritten only from a value read")}),
      // After the charger byte only the two read-backs follow: a failed read
      // of it means no CMD_SET_CHARGER and no parameter for it.
      row("charger_on", {"-charger_on", "14.4", "2.5"}, plain_world, 0,
       {SIGNATURE_FIRST, nothing_after(app_read(REG_CHARGER), "no charger byte was read to send back")}),
      // Thresholds above the board's readings (18.06 V, 12.90 V): no warning.
      row("set_wake_up_sources", {"-set_wake_up_sources", "20", "13.5", "60"}, plain_world, 0,
       {SIGNATURE_FIRST,
        {app_read(REG_RTC_TRIM), ANY_RTC_WRITE, Scope::Rest, "the RTC is not touched without its trim byte"},
        {RTC_TIME_READ, ANY_RTC_WRITE, Scope::Rest, "no alarm is armed without the RTC's time"},
        CONTROL_NOT_WRITTEN_BACK}),
      row("read_wake_up_sources", {"-read_wake_up_sources"}, plain_world),
      row("sleep", {"-sleep", "60"}, plain_world, 0,
       {nothing_after(app_read(REG_SIGNATURE), "no power-down is asked for without the register image")}),
      row("power_cycle", {"-power_cycle", "30"}, plain_world, 0, {SIGNATURE_FIRST}),
      row("i2c_change_addr", {"-i2c_addr", "20", "-i2c_change_addr", "21"}, [] { return board_world(0x20); }, 0,
       {{{0x20, {APP_READ_PREFIX, REG_SIGNATURE}}, {"write", 0x20, {}}, Scope::Rest,
         "nothing is sent to a board that did not answer at its address"}}),
      row("sw_rev", {"-sw_rev"}, plain_world),
      row("fw_update", {"-fw_update", FIRMWARE}, updatable_world, 0,
       {nothing_after(app_read(REG_SIGNATURE), "the application did not answer, nor the bootloader"),
        nothing_after({BOARD, {BOOTLOADER_READ_PREFIX, REG_SIGNATURE}}, "the bootloader did not answer"),
        nothing_after({BOARD, {BOOTLOADER_READ_PREFIX, BL_REG_PAGE}},
                      "a page that was not read back is not verified: no BL_EXIT")}),
      row("clear_errors", {"-clear_errors"}, plain_world, 0, {SIGNATURE_FIRST}),
  };
  return table;
}

// ---- what a run shows ---------------------------------------------------------

// Error lines start with one of these; in the firmware update's progress
// line the message follows the last figure on the same line. The charger's
// own failure line has no prefix.
bool has_error_line(const std::string &out) {
  static const char *const prefixes[] = {"ERROR: ", "Error: ", "Error : ", "ERR: "};
  for (size_t p = 0; p < out.size(); p++) {
    if (p > 0 && out[p - 1] != '\n' && out[p - 1] != '%') continue;
    for (const char *prefix : prefixes)
      if (out.compare(p, strlen(prefix), prefix) == 0) return true;
    if (out.compare(p, 33, "Failed to enable battery charger\n") == 0) return true;
  }
  return false;
}

bool is_pointer_write(const json &t) {
  if (t["op"] != "write") return false;
  const json &b = t["bytes"];
  if (t["addr"] == RTC) return b.size() == 1;
  return b.size() == 2 && (b[0] == APP_READ_PREFIX || b[0] == BOOTLOADER_READ_PREFIX);
}

bool begins_with(const json &bytes, const std::vector<int> &prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (bytes[i] != prefix[i]) return false;
  return true;
}

bool is_like(const json &e, const Forbidden &f) {
  if (e["op"] != f.op) return false;
  if (f.op == "shell") return true;
  if (is_pointer_write(e)) return false;
  return (f.addr < 0 || e["addr"] == f.addr) && begins_with(e["bytes"], f.prefix);
}

// The read that transfer k (from 1) of the healthy run `t` belongs to, as a
// pointer write or as the data read after one; false when k is a register
// write.
bool read_of(const std::vector<json> &t, size_t k, ReadAt *read) {
  const json &e = t[k - 1];
  if (is_pointer_write(e)) {
    bool data_follows = k < t.size() && t[k]["op"] == "read" && t[k]["addr"] == e["addr"];
    *read = {e["addr"], e["bytes"], data_follows ? t[k]["bytes"].size() : 0};
    return true;
  }
  if (e["op"] != "read") return false;
  for (size_t j = k - 1; j-- > 0;)
    if (t[j]["addr"] == e["addr"] && is_pointer_write(t[j])) {
      *read = {e["addr"], t[j]["bytes"], e["bytes"].size()};
      return true;
    }
  return false;
}

bool is_read_at(const ReadAt &read, const ReadAt &wanted) {
  return read.addr == wanted.addr && begins_with(json(read.pointer), wanted.pointer) &&
         (wanted.length == 0 || read.length == wanted.length);
}

// Checks a run whose transfer k failed against the row's guards: the lines
// of the guards it breaks, and a tick in `exercised` for each guard whose
// read that transfer was.
std::vector<std::string> broken_guards(const SimRun &r, const std::vector<json> &t, size_t k,
                                       const std::vector<Guard> &guards, std::vector<int> *exercised) {
  std::vector<std::string> broken;
  ReadAt failed;
  if (!read_of(t, k, &failed)) return broken;
  std::vector<json> trace = trace_entries(r);
  size_t after = 0;  // the trace entry just after transfer k
  for (size_t seen = 0; after < trace.size() && seen < k; after++)
    if (trace[after]["op"] == "write" || trace[after]["op"] == "read") seen++;
  for (size_t g = 0; g < guards.size(); g++) {
    const Guard &guard = guards[g];
    if (!is_read_at(failed, guard.read)) continue;
    (*exercised)[g]++;
    for (size_t j = after; j < trace.size(); j++) {
      const json &later = trace[j];
      bool register_write = later["op"] == "write" && !is_pointer_write(later);
      if (guard.scope == Scope::NextWrite && !(register_write && later["addr"] == guard.forbidden.addr))
        continue;
      bool bad = is_like(later, guard.forbidden);
      if (bad) broken.push_back(guard.why + (": " + trace_line(later)));
      if (bad || guard.scope == Scope::NextWrite) break;
    }
  }
  return broken;
}

// A write of a command exchange in application mode: a parameter, the code
// or a guard byte (in the bootloader the same registers hold page data).
bool is_exchange_write(const std::vector<json> &t, size_t k) {
  const json &e = t[k - 1];
  if (e["op"] != "write" || e["addr"] == RTC || is_pointer_write(e) || e["bytes"].size() != 2) return false;
  for (size_t j = 0; j + 1 < k; j++)
    if (is_pointer_write(t[j]) && t[j]["bytes"][0] == BOOTLOADER_READ_PREFIX) return false;
  const int reg = e["bytes"][0];
  return reg == REG_PARAM_LO || reg == REG_PARAM_HI || reg == REG_COMMAND || reg == REG_GUARD_1 ||
         reg == REG_GUARD_2;
}

// After a failed write of a command exchange (transfer k of the healthy run
// `t`) nothing may reach the board that would run a command: no code and no
// guard byte, of that command or of a later one. The firmware takes the
// parameter registers as they stand when the command runs, and a guard byte
// runs whatever code the register holds. The lines of what broke it.
std::vector<std::string> commands_after_failed_exchange(const SimRun &r, const std::vector<json> &t, size_t k) {
  std::vector<std::string> broken;
  if (!is_exchange_write(t, k)) return broken;
  std::vector<json> got = transfers(r);
  for (size_t j = k; j < got.size(); j++) {
    const json &e = got[j];
    if (e["op"] != "write" || e["addr"] != t[k - 1]["addr"] || is_pointer_write(e) || e["bytes"].empty()) continue;
    const int reg = e["bytes"][0];
    if (reg == REG_COMMAND || reg == REG_GUARD_1 || reg == REG_GUARD_2)
      broken.push_back("a command code or guard byte after a failed write of a command exchange: " + trace_line(e));
  }
  return broken;
}

// ---- the exceptions -----------------------------------------------------------

enum class Shows {
  Failure,     // an error line and a failing exit status
  StatusOnly,  // a failing exit status, no error line
  Nothing,     // the run ends as the healthy one did
};

// Where a fault on transfer k (counted from 1 in the healthy run `t`) is not
// reported in full, and why.
struct Exception {
  std::string row;
  std::function<bool(const std::vector<json> &t, size_t k)> applies;
  Shows shows;
  const char *reason;
};

// The write of RTCSEC with ST set that starts the RTC's oscillator again.
bool is_oscillator_start(const std::vector<json> &t, size_t k) {
  const json &e = t[k - 1];
  return e["op"] == "write" && e["addr"] == RTC && e["bytes"].size() == 2 && e["bytes"][0] == 0x00 &&
         (e["bytes"][1].get<int>() & 0x80) != 0;
}

constexpr const char OSCILLATOR_START_RETRIED[] =
    "the write that starts the RTC's oscillator again is tried again a few milliseconds later: one "
    "failed write of it ends as the healthy run does";

const std::vector<Exception> &exceptions() {
  static const std::vector<Exception> table = {
      {"rtc_set_time_from_pi", is_oscillator_start, Shows::Nothing, OSCILLATOR_START_RETRIED},
      {"set_wake_up_sources", is_oscillator_start, Shows::Nothing, OSCILLATOR_START_RETRIED},
      {"i2c_find", [](const std::vector<json> &t, size_t k) { return t[k - 1]["result"] != "ok"; },
       Shows::Nothing,
       "a probe of an address where nothing answers fails in the healthy run too: the scan goes on"},
      {"i2c_find",
       [](const std::vector<json> &t, size_t k) {
         // The identity read after the scan: the last pointer write.
         return k == t.size() - 1 && is_pointer_write(t[k - 1]);
       },
       Shows::StatusOnly,
       "the identity read after the scan prints no line of its own and a failed pointer write is "
       "silent: exit status 255 alone says the board was not read"},
      {"rtc_copy_time_to_pi",
       [](const std::vector<json> &t, size_t k) {
         ReadAt read;
         return read_of(t, k, &read) && is_read_at(read, {RTC, {0x00}, 1});
       },
       Shows::Nothing,
       "a failed read of RTCSEC while waiting for the seconds to tick only ends the wait early: the "
       "time read after it decides, as it does without the wait"},
      {"set_wake_up_sources",
       [](const std::vector<json> &t, size_t k) {
         return is_pointer_write(t[k - 1]) && t[k - 1]["addr"] == BOARD &&
                begins_with(t[k - 1]["bytes"], {APP_READ_PREFIX, REG_WAKE_SOURCES});
       },
       Shows::StatusOnly,
       "the read of the wake-up sources prints no line of its own and the command carries on; its "
       "failed pointer write is silent, so only the exit status shows it"},
  };
  return table;
}

const Exception *exception_for(const std::string &row, const std::vector<json> &t, size_t k) {
  for (const Exception &e : exceptions())
    if (e.row == row && e.applies(t, k)) return &e;
  return nullptr;
}

std::vector<const Exception *> exceptions_of(const std::string &row) {
  std::vector<const Exception *> found;
  for (const Exception &e : exceptions())
    if (e.row == row) found.push_back(&e);
  return found;
}

// ---- the runs -------------------------------------------------------------------

struct Bench {
  std::string dir;
  std::string world_path;
};

std::vector<std::string> resolve(const std::vector<std::string> &args, const Bench &b) {
  std::vector<std::string> out = args;
  for (std::string &a : out)
    if (a == FIRMWARE) a = b.dir + "/fw.bin";
  return out;
}

// One record: every transfer of the update's phases once.
void write_firmware(const std::string &path) {
  std::string bytes = {0x10, 0x00, 0x20};
  for (int i = 0; i < BL_PAGE_SIZE; i++) bytes += char((i * 7 + 3) & 0xFF);
  write_file(path, bytes);
}

SimRun run_with(const Row &row, const Bench &b, const json &faults) {
  json world = row.world();
  if (!faults.empty()) world["faults"] = faults;
  write_file(b.world_path, world.dump());
  return run_sim_file(b.world_path, resolve(row.args, b));
}

// A fault on transfer k alone, by its address, direction and place among
// the transfers to that address in that direction.
json fault_on(const std::vector<json> &t, size_t k, const std::string &effect) {
  const json &target = t[k - 1];
  int nth = 0;
  for (size_t j = 0; j < k; j++)
    if (t[j]["addr"] == target["addr"] && t[j]["op"] == target["op"]) nth++;
  return json::array({{{"addr", target["addr"]}, {"dir", target["op"]}, {"nth", nth}, {"effect", effect}}});
}

std::string describe(const std::string &row, size_t k, const std::string &effect, const json &target) {
  return "-" + row + ", " + effect + " on transfer " + std::to_string(k) + " (" + trace_line(target) + ")";
}

// The transfers before k went as in the healthy run, and k got the fault.
void expect_fault_landed(const SimRun &r, const std::vector<json> &t, size_t k, const std::string &effect,
                         const std::string &what) {
  std::vector<json> got = transfers(r);
  ASSERT_GE(got.size(), k) << what;
  for (size_t j = 0; j + 1 < k; j++) {
    EXPECT_EQ(got[j]["addr"], t[j]["addr"]) << what << " at " << j + 1;
    EXPECT_EQ(got[j]["op"], t[j]["op"]) << what << " at " << j + 1;
    if (t[j]["op"] == "write") {
      EXPECT_EQ(got[j]["bytes"], t[j]["bytes"]) << what << " at " << j + 1;
    }
  }
  EXPECT_EQ(got[k - 1]["addr"], t[k - 1]["addr"]) << what;
  EXPECT_EQ(got[k - 1]["result"], effect) << what;
}

// Standard error after a failed transfer holds nothing but the tool's
// reasons, never a word of the simulator's: for a board that did not answer,
// the faulted transfer's address and the fault's kind (a probe, and the RTC,
// say nothing); for a firmware update, the record it failed at, in one line.
// A firmware update at address 0 warns, before it touches the board, that
// its page writes are general calls: one line, whatever befalls the run.
const std::string GENERAL_CALL_WARNING = "tarnlet: -fw_update at address 0x00: ";

std::string without_general_call_warning(const Row &row, const std::string &err) {
  if (row.name != "fw_update" || err.rfind(GENERAL_CALL_WARNING, 0) != 0) return err;
  return err.substr(err.find('\n') + 1);
}

void expect_cause(const SimRun &r, const Row &row, const json &target, bool exchange, const std::string &effect,
                  const std::string &what) {
  const std::string kind = effect == "nack" ? "NACK" : effect == "clkt" ? "clock-stretch timeout" : "stall";
  char board_line[160];
  snprintf(board_line, sizeof board_line,
           "tarnlet: board at 0x%02x: no answer: %s (run tarnlet -i2c_find to look for the board)\n",
           target["addr"].get<int>(), kind.c_str());
  static const std::regex record_line(
      "tarnlet: -fw_update: (writing|verifying) record [0-9]+ of [0-9]+ "
      "\\(page header [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2}\\): [^\n]+ \\([^\n]+\\)\n");
  // A failed write of a command exchange says which write it was and what
  // became of the command.
  static const std::regex exchange_line(
      "tarnlet: board at 0x[0-9a-f]{2}: command [0-9]+ \\([^)\n]+\\) (not sent|not run|may not have run): "
      "the write of [^\n]+ to register [0-9]+ failed[^\n]* \\([^\n]+\\)\n");
  std::string rest = without_general_call_warning(row, r.err);
  if (rest.rfind(board_line, 0) == 0) {
    EXPECT_NE(target["addr"], 0x6f) << what << "\n" << r.err;
    rest = rest.substr(strlen(board_line));
  }
  if (exchange) {
    size_t end = rest.find('\n');
    std::string line = end == std::string::npos ? rest : rest.substr(0, end + 1);
    EXPECT_TRUE(std::regex_match(line, exchange_line)) << what << ": " << r.err;
    rest = rest.substr(line.size());
  }
  if (row.name == "fw_update" && !rest.empty())
    EXPECT_TRUE(std::regex_match(rest, record_line)) << what << ": " << r.err;
  else
    EXPECT_EQ(rest, "") << what << ": " << r.err;
}

void expect_shows(const SimRun &r, const SimRun &healthy, const Row &row, Shows shows, const std::string &what) {
  switch (shows) {
    case Shows::Failure:
      EXPECT_NE(r.exit_code, 0) << what << "\n" << r.out;
      EXPECT_NE(r.exit_code, row.healthy_exit) << what << "\n" << r.out;
      EXPECT_TRUE(has_error_line(r.out)) << what << "\n" << r.out;
      break;
    case Shows::StatusOnly:
      EXPECT_NE(r.exit_code, 0) << what << "\n" << r.out;
      EXPECT_NE(r.exit_code, row.healthy_exit) << what << "\n" << r.out;
      EXPECT_FALSE(has_error_line(r.out)) << what << "\n" << r.out;
      break;
    case Shows::Nothing:
      EXPECT_EQ(r.exit_code, healthy.exit_code) << what;
      EXPECT_EQ(r.out, healthy.out) << what;
      break;
  }
}

// Transfers 1, the middle one and the last.
std::vector<size_t> sample(size_t n) {
  std::set<size_t> s = {1, (n + 1) / 2, n};
  return {s.begin(), s.end()};
}

// Names the row in test listings.
void PrintTo(const Row &row, std::ostream *os) { *os << "-" << row.name; }

class FaultMatrix : public testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, every_failed_transfer_ends_the_run_with_a_visible_failure) {
  const Row &row = GetParam();
  Bench b;
  b.dir = make_temp_dir();
  b.world_path = b.dir + "/world.json";
  write_firmware(b.dir + "/fw.bin");

  SimRun healthy = run_with(row, b, json::array());
  ASSERT_EQ(healthy.exit_code, row.healthy_exit) << healthy.out << healthy.err;
  ASSERT_FALSE(has_error_line(healthy.out)) << healthy.out;
  ASSERT_EQ(without_general_call_warning(row, healthy.err), "");
  if (row.name == "fw_update") {
    EXPECT_NE(healthy.err, "");
  }
  const std::vector<json> t = transfers(healthy);
  if (row.name == "sw_rev") EXPECT_TRUE(t.empty());
  else ASSERT_FALSE(t.empty());

  int runs = 0, excepted = 0, exchange_runs = 0;
  std::vector<int> exercised(row.guards.size(), 0);
  std::set<const Exception *> applied;
  std::map<size_t, SimRun> nacked;
  for (size_t k = 1; k <= t.size(); k++) {
    std::string what = describe(row.name, k, "nack", t[k - 1]);
    SimRun r = run_with(row, b, fault_on(t, k, "nack"));
    runs++;
    expect_fault_landed(r, t, k, "nack", what);
    expect_cause(r, row, t[k - 1], is_exchange_write(t, k), "nack", what);
    if (is_exchange_write(t, k)) exchange_runs++;
    for (const std::string &broken : commands_after_failed_exchange(r, t, k)) ADD_FAILURE() << what << ": " << broken;
    const Exception *e = exception_for(row.name, t, k);
    if (e) {
      excepted++;
      applied.insert(e);
    }
    expect_shows(r, healthy, row, e ? e->shows : Shows::Failure, what + (e ? std::string(" (") + e->reason + ")" : ""));
    for (const std::string &broken : broken_guards(r, t, k, row.guards, &exercised)) ADD_FAILURE() << what << ": " << broken;
    nacked.emplace(k, std::move(r));
  }

  // A clock-stretch timeout and a transfer that never completes fail the
  // same way as a missing acknowledge.
  int other_runs = 0;
  if (!t.empty())
    for (const std::string effect : {"clkt", "stall"})
      for (size_t k : sample(t.size())) {
        std::string what = describe(row.name, k, effect, t[k - 1]);
        SimRun r = run_with(row, b, fault_on(t, k, effect));
        other_runs++;
        expect_fault_landed(r, t, k, effect, what);
        EXPECT_EQ(r.out, nacked.at(k).out) << what;
        EXPECT_EQ(r.exit_code, nacked.at(k).exit_code) << what;
        expect_cause(r, row, t[k - 1], is_exchange_write(t, k), effect, what);
        for (const std::string &broken : commands_after_failed_exchange(r, t, k))
          ADD_FAILURE() << what << ": " << broken;
        for (const std::string &broken : broken_guards(r, t, k, row.guards, &exercised))
          ADD_FAILURE() << what << ": " << broken;
      }

  for (size_t g = 0; g < row.guards.size(); g++)
    EXPECT_GT(exercised[g], 0) << "no run failed the read of the guard: " << row.guards[g].why;
  for (const Exception *e : exceptions_of(row.name))
    EXPECT_TRUE(applied.count(e)) << "an exception that no run needed: " << e->reason;

  printf("figures: fault matrix -%s: %zu transfers, %d runs (%d nack, %d of them excepted, %d on a command "
         "exchange; %d clkt and stall)\n",
         row.name.c_str(), t.size(), 1 + runs + other_runs, runs, excepted, exchange_runs, other_runs);
}

INSTANTIATE_TEST_SUITE_P(Options, FaultMatrix, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row> &info) { return info.param.name; });

TEST(FaultMatrixTable, has_one_row_for_each_of_the_27_options) {
  std::set<std::string> names;
  for (const Row &row : rows()) {
    names.insert(row.name);
    EXPECT_NE(std::find(row.args.begin(), row.args.end(), "-" + row.name), row.args.end()) << row.name;
  }
  EXPECT_EQ(names.size(), 27u);
  EXPECT_EQ(rows().size(), 27u);
}

}  // namespace
