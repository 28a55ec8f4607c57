// The world file read: its keys checked and turned into a World, missing
// keys taking their defaults.
#include "sim/world.h"

#include "sim/world_values.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

using nlohmann::json;

namespace {

Board parse_board(const json &j, const std::string &where) {
  get_object(j, where);
  Board b;
  if (auto v = member(j, "address")) b.address = int(get_int(*v, where + ".address", 0, 127));
  if (auto v = member(j, "mode")) {
    std::string m = get_string(*v, where + ".mode");
    if (m != "application" && m != "bootloader") bad_value(where + ".mode", "must be \"application\" or \"bootloader\"");
    b.bootloader = m == "bootloader";
  }
  board_default_registers(b.regs, b.address);
  if (auto v = member(j, "registers")) get_bytes(*v, where + ".registers", b.regs, board_fw::REGISTER_IMAGE_SIZE);
  if (auto v = member(j, "pages")) {
    get_object(*v, where + ".pages");
    for (auto it = v->begin(); it != v->end(); ++it) {
      std::string w = where + ".pages[\"" + it.key() + "\"]";
      if (!lower_hex(it.key(), 6)) bad_value(w, "key must be six lowercase hex digits");
      if (!it->is_string() || !lower_hex(it->get<std::string>(), 2 * board_fw::BL_PAGE_SIZE))
        bad_value(w, "must be a string of 128 lowercase hex digits");
      b.pages[it.key()] = it->get<std::string>();
    }
  }
  if (auto v = member(j, "fw_rev_after_update"); v && !v->is_null())
    b.fw_rev_after_update = int(get_int(*v, where + ".fw_rev_after_update", 0, 255));
  if (auto v = member(j, "corrupt_page_writes")) {
    get_array(*v, where + ".corrupt_page_writes");
    for (size_t i = 0; i < v->size(); i++) {
      std::string w = where + ".corrupt_page_writes[" + std::to_string(i) + "]";
      const json &c = get_object((*v)[i], w);
      CorruptPageWrite cw{1, 0};
      if (auto n = member(c, "nth")) cw.nth = get_int(*n, w + ".nth", 1, INT64_MAX);
      if (auto n = member(c, "byte")) cw.byte = int(get_int(*n, w + ".byte", 0, board_fw::BL_PAGE_SIZE - 1));
      b.corrupt_page_writes.push_back(cw);
    }
  }
  if (auto v = member(j, "pending"); v && !v->is_null()) {
    std::string w = where + ".pending";
    get_object(*v, w);
    const json *a = member(*v, "action");
    if (!a) bad_value(w + ".action", "is missing");
    std::string action = get_string(*a, w + ".action");
    if (action != "sleep" && action != "power_cycle") bad_value(w + ".action", "must be \"sleep\" or \"power_cycle\"");
    long long d = 0;
    if (auto dv = member(*v, "delay_s")) d = get_int(*dv, w + ".delay_s", 0, 255);
    b.pending = {{"action", action}, {"delay_s", d}};
  }
  return b;
}

// The transfers a fault or a power cut applies to.
Fault parse_match(const json &j, const std::string &where) {
  get_object(j, where);
  Fault f;
  const json *v = member(j, "addr");
  if (!v) bad_value(where + ".addr", "is missing");
  f.addr = int(get_int(*v, where + ".addr", 0, 127));
  v = member(j, "dir");
  if (!v) bad_value(where + ".dir", "is missing");
  std::string dir = get_string(*v, where + ".dir");
  if (dir != "write" && dir != "read") bad_value(where + ".dir", "must be \"write\" or \"read\"");
  f.read = dir == "read";
  if ((v = member(j, "prefix"))) {
    f.has_prefix = true;
    f.prefix = get_byte_list(*v, where + ".prefix");
  }
  if ((v = member(j, "nth"))) f.nth = get_int(*v, where + ".nth", 1, INT64_MAX);
  return f;
}

Fault parse_fault(const json &j, const std::string &where) {
  Fault f = parse_match(j, where);
  const json *v = member(j, "times");
  if (v) f.times = get_int(*v, where + ".times", 0, INT64_MAX);
  v = member(j, "effect");
  if (!v) bad_value(where + ".effect", "is missing");
  std::string e = get_string(*v, where + ".effect");
  if (e == "nack") f.effect = Outcome::Nack;
  else if (e == "clkt") f.effect = Outcome::Clkt;
  else if (e == "stall") f.effect = Outcome::Stall;
  else bad_value(where + ".effect", "must be \"nack\", \"clkt\" or \"stall\"");
  return f;
}

struct tm local_time(int64_t unix_us, const std::string &tz) {
  setenv("TZ", tz.c_str(), 1);
  tzset();
  time_t t = time_t(unix_seconds(unix_us));
  struct tm tm {};
  localtime_r(&t, &tm);
  return tm;
}

// One reader a top-level key or group of keys, each taking what it finds in
// the world file `j` into `w`; world_from_json calls them in the file
// format's order, so that of two faults the same one is always reported.

void read_clock(const json &j, World &w) {
  auto c = member(j, "clock");
  if (!c) return;
  get_object(*c, "clock");
  if (auto v = member(*c, "unix_us")) w.unix_us = get_int(*v, "clock.unix_us", MIN_UNIX_US, MAX_UNIX_US);
  if (auto v = member(*c, "tz")) w.tz = get_string(*v, "clock.tz");
}

// The way to the SoC's registers: root, the device tree's ranges, /dev/mem.
void read_memory_access(const json &j, World &w) {
  if (auto v = member(j, "root")) w.root = get_bool(*v, "root");
  if (auto v = member(j, "soc_ranges")) {
    if (v->is_null()) {
      w.has_ranges = false;
      w.soc_ranges.clear();
    } else {
      get_array(*v, "soc_ranges");
      w.soc_ranges.clear();
      for (size_t i = 0; i < v->size(); i++)
        w.soc_ranges.push_back(uint32_t(get_int((*v)[i], "soc_ranges[" + std::to_string(i) + "]", 0, 0xFFFFFFFFll)));
    }
  }
  if (auto v = member(j, "dev_mem")) w.dev_mem = get_bool(*v, "dev_mem");
  if (auto v = member(j, "dev_mem_strict")) w.dev_mem_strict = get_bool(*v, "dev_mem_strict");
}

void read_kernel(const json &j, World &w) {
  auto k = member(j, "kernel");
  if (!k) return;
  get_object(*k, "kernel");
  if (auto v = member(*k, "bsc1_bound")) w.kernel.bsc1_bound = get_bool(*v, "kernel.bsc1_bound");
  if (auto v = member(*k, "adapter"); v && !v->is_null())
    w.kernel.adapter = int(get_int(*v, "kernel.adapter", 0, 0xFFFFF));
  if (auto v = member(*k, "rtc_claimed")) w.kernel.rtc_claimed = get_bool(*v, "kernel.rtc_claimed");
  if (auto v = member(*k, "funcs")) w.kernel.funcs = (unsigned long)get_int(*v, "kernel.funcs", 0, 0xFFFFFFFFll);
  if (auto v = member(*k, "bsc1_status")) {
    w.kernel.bsc1_status_given = true;
    w.kernel.bsc1_status_none = v->is_null();
    if (!v->is_null()) w.kernel.bsc1_status = get_string(*v, "kernel.bsc1_status");
  }
  if (auto v = member(*k, "probe_us"); v && !v->is_null()) {
    w.kernel.has_probe_us = true;
    w.kernel.probe_us = get_int(*v, "kernel.probe_us", MIN_UNIX_US, MAX_UNIX_US);
  }
}

void read_gpio(const json &j, World &w) {
  auto g = member(j, "gpio");
  if (!g) return;
  get_object(*g, "gpio");
  auto v = member(*g, "fsel");
  if (!v) return;
  get_array(*v, "gpio.fsel");
  if (v->size() > 6) bad_value("gpio.fsel", "has " + std::to_string(v->size()) + " entries, at most 6 allowed");
  // Bits 31:30 of each GPFSEL word are reserved and read 0.
  for (size_t i = 0; i < v->size(); i++)
    w.gpfsel[i] = uint32_t(get_int((*v)[i], "gpio.fsel[" + std::to_string(i) + "]", 0, 0x3FFFFFFF));
}

void read_bsc1(const json &j, World &w) {
  auto b = member(j, "bsc1");
  if (!b) return;
  get_object(*b, "bsc1");
  struct Field {
    const char *key;
    uint32_t BscRegisters::*reg;
    long long max;
  };
  static const Field fields[] = {{"c", &BscRegisters::c, 0xFFFFFFFF}, {"div", &BscRegisters::div, 0xFFFF},
                                 {"del", &BscRegisters::del, 0xFFFFFFFF}, {"clkt", &BscRegisters::clkt, 0xFFFF},
                                 {"a", &BscRegisters::a, 0x7F}};
  for (const Field &f : fields)
    if (auto v = member(*b, f.key)) w.bsc1.*f.reg = uint32_t(get_int(*v, std::string("bsc1.") + f.key, 0, f.max));
}

void read_lock(const json &j, World &w) {
  auto l = member(j, "lock");
  if (!l) return;
  get_object(*l, "lock");
  if (auto v = member(*l, "count")) w.lock_count = get_int(*v, "lock.count", 0, 0x7FFFFFFF);
  if (auto v = member(*l, "open_fails")) w.lock_open_fails = get_bool(*v, "lock.open_fails");
  if (auto v = member(*l, "kept")) w.lock_kept = get_bool(*v, "lock.kept");
  if (auto v = member(*l, "group"); v && !v->is_null()) w.lock_group = get_int(*v, "lock.group", 0, 0x7FFFFFFF);
}

void read_boards(const json &j, World &w) {
  auto v = member(j, "boards");
  if (!v) {
    w.boards.push_back(parse_board(json::object(), "boards[0]"));
    return;
  }
  get_array(*v, "boards");
  for (size_t i = 0; i < v->size(); i++) w.boards.push_back(parse_board((*v)[i], "boards[" + std::to_string(i) + "]"));
}

// The chip runs at the world's local time (the clock read first) unless the
// file gives its registers.
void read_rtc(const json &j, World &w) {
  rtc_set_running_time(w.rtc, local_time(w.unix_us, w.tz));
  auto r = member(j, "rtc");
  if (!r) return;
  get_object(*r, "rtc");
  if (auto v = member(*r, "present")) w.rtc.present = get_bool(*v, "rtc.present");
  if (auto v = member(*r, "registers")) {
    for (uint8_t &b : w.rtc.regs) b = 0;
    get_bytes(*v, "rtc.registers", w.rtc.regs, 32);
  }
  if (auto v = member(*r, "sram")) get_bytes(*v, "rtc.sram", w.rtc.sram, 64);
  if (auto v = member(*r, "stops")) w.rtc.stops = get_bool(*v, "rtc.stops");
  if (auto v = member(*r, "ticks")) w.rtc.ticks = get_bool(*v, "rtc.ticks");
  if (auto v = member(*r, "phase_us")) w.rtc.phase_us = get_int(*v, "rtc.phase_us", 0, 999999);
  if (auto v = member(*r, "stop_us")) w.rtc.stop_us = get_int(*v, "rtc.stop_us", 0, INT64_MAX / 4);
}

void read_shell(const json &j, World &w) {
  if (auto v = member(j, "shell_exit")) w.shell_exit = int(get_int(*v, "shell_exit", -1, 255));
}

// What the world injects: faults on transfers and a power cut after one.
void read_faults(const json &j, World &w) {
  if (auto v = member(j, "faults")) {
    get_array(*v, "faults");
    for (size_t i = 0; i < v->size(); i++) w.faults.push_back(parse_fault((*v)[i], "faults[" + std::to_string(i) + "]"));
  }
  if (auto v = member(j, "power_cut"); v && !v->is_null()) {
    w.has_power_cut = true;
    w.power_cut = parse_match(*v, "power_cut");
  }
}

void read_file_moves(const json &j, World &w) {
  auto v = member(j, "file_moves");
  if (!v) return;
  get_array(*v, "file_moves");
  for (size_t i = 0; i < v->size(); i++) {
    std::string where = "file_moves[" + std::to_string(i) + "]";
    const json &m = get_object((*v)[i], where);
    FileMove move;
    if (auto n = member(m, "before_transfer"))
      move.before_transfer = get_int(*n, where + ".before_transfer", 1, INT64_MAX);
    const json *from = member(m, "from");
    if (!from) bad_value(where + ".from", "is missing");
    move.from = get_file_name(*from, where + ".from");
    if (auto to = member(m, "to")) move.to = get_file_name(*to, where + ".to");
    w.file_moves.push_back(move);
  }
}

void read_energy(const json &j, World &w) {
  if (auto v = member(j, "energy"); v && !v->is_null()) w.energy = energy_from_json(*v);
}

void read_trace(const json &j, World &w) {
  auto v = member(j, "trace");
  if (!v) return;
  get_array(*v, "trace");
  w.has_trace = true;
  w.trace = *v;
}

}  // namespace

World world_default() { return world_from_json(json::object()); }

World world_from_json(const json &j) {
  if (!j.is_object()) throw WorldError("the world must be a JSON object");
  World w;
  w.raw = j;
  read_clock(j, w);
  read_memory_access(j, w);
  read_kernel(j, w);
  read_gpio(j, w);
  read_bsc1(j, w);
  read_lock(j, w);
  read_boards(j, w);
  read_rtc(j, w);
  read_shell(j, w);
  read_faults(j, w);
  read_file_moves(j, w);
  read_energy(j, w);
  read_trace(j, w);
  return w;
}

World world_load(const std::string &path, std::string *text_out) {
  if (text_out) text_out->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return world_default();
    throw WorldError(std::string("cannot be read: ") + strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw WorldError("cannot be read");
  if (text_out) *text_out = text.str();
  json j = json::parse(text.str(), nullptr, false);
  if (j.is_discarded()) throw WorldError("is not valid JSON");
  return world_from_json(j);
}

