/*
 * Turns the world file's JSON into a checked World and back. world_load reads the text and
 * world_from_json fills a World from it; the checking helpers carry a path such as boards[0].mode,
 * so that a bad value ends in a WorldError that names its place. Saving runs through
 * world_to_json, world_text and world_save_text, and starts from the JSON kept in World::raw so
 * that keys unknown to this code are carried over.
 */
#include "sim/world.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

using nlohmann::json;

namespace {

[[noreturn]] void fail(const std::string &where, const std::string &what) {
  throw WorldError(where + " " + what);
}

// Null means that the key is absent. A key that holds JSON null still gives a pointer, so callers
// that accept null test for it themselves. The pointer refers into `obj` and lasts no longer than
// it.
const json *member(const json &obj, const char *key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Both bounds are inclusive, and `hi` must not be negative because it is cast to unsigned below. A
// number written as 1.0 is refused.
long long get_int(const json &v, const std::string &where, long long lo, long long hi) {
  if (!v.is_number_integer()) fail(where, "must be an integer");
  long long x;
  if (v.is_number_unsigned()) {
    // Compared while still unsigned: 18446744073709551615 cast first would become -1 and pass
    // where `lo` is -1, as for shell_exit.
    unsigned long long u = v.get<unsigned long long>();
    if (u > (unsigned long long)hi) fail(where, "is out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    x = (long long)u;
  } else {
    x = v.get<long long>();
  }
  if (x < lo || x > hi) fail(where, "is out of range " + std::to_string(lo) + " to " + std::to_string(hi));
  return x;
}

bool get_bool(const json &v, const std::string &where) {
  if (!v.is_boolean()) fail(where, "must be true or false");
  return v.get<bool>();
}

std::string get_string(const json &v, const std::string &where) {
  if (!v.is_string()) fail(where, "must be a string");
  return v.get<std::string>();
}

// A plain name of a file in the world's folder.
std::string get_file_name(const json &v, const std::string &where) {
  std::string name = get_string(v, where);
  // "." and ".." hold no slash, so they need tests of their own to keep the name inside the
  // folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    fail(where, "must name a file in the world's folder");
  return name;
}

const json &get_object(const json &v, const std::string &where) {
  if (!v.is_object()) fail(where, "must be an object");
  return v;
}

const json &get_array(const json &v, const std::string &where) {
  if (!v.is_array()) fail(where, "must be an array");
  return v;
}

// A byte array of at most `max` entries into `out`; entries not given keep
// their values.
void get_bytes(const json &v, const std::string &where, uint8_t *out, size_t max) {
  get_array(v, where);
  // Checked before anything is written, so a list that is too long never runs past `max`.
  if (v.size() > max) fail(where, "has " + std::to_string(v.size()) + " entries, at most " + std::to_string(max) + " allowed");
  for (size_t i = 0; i < v.size(); i++)
    out[i] = uint8_t(get_int(v[i], where + "[" + std::to_string(i) + "]", 0, 255));
}

std::vector<uint8_t> get_byte_list(const json &v, const std::string &where) {
  get_array(v, where);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < v.size(); i++)
    out.push_back(uint8_t(get_int(v[i], where + "[" + std::to_string(i) + "]", 0, 255)));
  return out;
}

bool lower_hex(const std::string &s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// An empty object is a valid board made of defaults alone; world_from_json passes one when the
// file has no "boards" key.
Board parse_board(const json &j, const std::string &where) {
  get_object(j, where);
  Board b;
  if (auto v = member(j, "address")) b.address = int(get_int(*v, where + ".address", 0, 127));
  if (auto v = member(j, "mode")) {
    std::string m = get_string(*v, where + ".mode");
    if (m != "application" && m != "bootloader") fail(where + ".mode", "must be \"application\" or \"bootloader\"");
    b.bootloader = m == "bootloader";
  }
  // The defaults depend on the address, so this comes after the address is read. It comes before
  // "registers" because that list may be short: three entries replace the first three bytes and
  // leave the other defaults.
  board_default_registers(b.regs, b.address);
  if (auto v = member(j, "registers")) get_bytes(*v, where + ".registers", b.regs, REGISTER_IMAGE_SIZE);
  if (auto v = member(j, "pages")) {
    get_object(*v, where + ".pages");
    for (auto it = v->begin(); it != v->end(); ++it) {
      std::string w = where + ".pages[\"" + it.key() + "\"]";
      if (!lower_hex(it.key(), 6)) fail(w, "key must be six lowercase hex digits");
      // The string test comes first because get<std::string>() on another type would throw the
      // library's own exception instead of a WorldError.
      if (!it->is_string() || !lower_hex(it->get<std::string>(), 2 * BL_PAGE_SIZE))
        fail(w, "must be a string of 128 lowercase hex digits");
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
      if (auto n = member(c, "byte")) cw.byte = int(get_int(*n, w + ".byte", 0, BL_PAGE_SIZE - 1));
      b.corrupt_page_writes.push_back(cw);
    }
  }
  if (auto v = member(j, "pending"); v && !v->is_null()) {
    std::string w = where + ".pending";
    get_object(*v, w);
    const json *a = member(*v, "action");
    if (!a) fail(w + ".action", "is missing");
    std::string action = get_string(*a, w + ".action");
    if (action != "sleep" && action != "power_cycle") fail(w + ".action", "must be \"sleep\" or \"power_cycle\"");
    long long d = 0;
    if (auto dv = member(*v, "delay_s")) d = get_int(*dv, w + ".delay_s", 0, 255);
    // Rebuilt from the two checked values, so other keys inside "pending" are dropped, and a
    // missing delay becomes 0.
    b.pending = {{"action", action}, {"delay_s", d}};
  }
  return b;
}

// The transfers a fault or a power cut applies to.
Fault parse_match(const json &j, const std::string &where) {
  get_object(j, where);
  Fault f;
  const json *v = member(j, "addr");
  if (!v) fail(where + ".addr", "is missing");
  f.addr = int(get_int(*v, where + ".addr", 0, 127));
  v = member(j, "dir");
  if (!v) fail(where + ".dir", "is missing");
  std::string dir = get_string(*v, where + ".dir");
  if (dir != "write" && dir != "read") fail(where + ".dir", "must be \"write\" or \"read\"");
  f.read = dir == "read";
  if ((v = member(j, "prefix"))) {
    // An empty list sets this too, so a prefix given as [] stays distinct from none and is written
    // back on a save.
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
  if (!v) fail(where + ".effect", "is missing");
  std::string e = get_string(*v, where + ".effect");
  if (e == "nack") f.effect = Outcome::Nack;
  else if (e == "clkt") f.effect = Outcome::Clkt;
  else if (e == "stall") f.effect = Outcome::Stall;
  else fail(where + ".effect", "must be \"nack\", \"clkt\" or \"stall\"");
  return f;
}

// Sets TZ for the whole process, not just for this call, so later local-time functions such as
// mktime use the world's zone too.
struct tm local_time(int64_t unix_us, const std::string &tz) {
  setenv("TZ", tz.c_str(), 1);
  tzset();
  // Rounding down matters before 1970: -1 microsecond belongs to second -1, not to second 0.
  time_t t = time_t(unix_seconds(unix_us));
  struct tm tm {};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

World world_default() { return world_from_json(json::object()); }

// A key that is not read here raises no error and stays in `raw`. The first bad value throws, so
// the caller gets a checked World or none at all.
World world_from_json(const json &j) {
  if (!j.is_object()) throw WorldError("the world must be a JSON object");
  World w;
  w.raw = j;
  if (auto c = member(j, "clock")) {
    get_object(*c, "clock");
    if (auto v = member(*c, "unix_us")) w.unix_us = get_int(*v, "clock.unix_us", MIN_UNIX_US, MAX_UNIX_US);
    if (auto v = member(*c, "tz")) w.tz = get_string(*v, "clock.tz");
  }
  if (auto v = member(j, "root")) w.root = get_bool(*v, "root");
  if (auto v = member(j, "soc_ranges")) {
    // Null and an empty list differ: null clears has_ranges and is saved as null again, while []
    // leaves it set with no ranges.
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
  if (auto k = member(j, "kernel")) {
    get_object(*k, "kernel");
    if (auto v = member(*k, "bsc1_bound")) w.kernel.bsc1_bound = get_bool(*v, "kernel.bsc1_bound");
    if (auto v = member(*k, "adapter"); v && !v->is_null())
      w.kernel.adapter = int(get_int(*v, "kernel.adapter", 0, 0xFFFFF));
    if (auto v = member(*k, "rtc_claimed")) w.kernel.rtc_claimed = get_bool(*v, "kernel.rtc_claimed");
  }
  if (auto l = member(j, "lock")) {
    get_object(*l, "lock");
    if (auto v = member(*l, "count")) w.lock_count = get_int(*v, "lock.count", 0, 0x7FFFFFFF);
    if (auto v = member(*l, "open_fails")) w.lock_open_fails = get_bool(*v, "lock.open_fails");
  }
  if (auto v = member(j, "boards")) {
    get_array(*v, "boards");
    for (size_t i = 0; i < v->size(); i++) w.boards.push_back(parse_board((*v)[i], "boards[" + std::to_string(i) + "]"));
  } else {
    // A missing key gives one default board, whereas an empty list gives a world with no boards.
    w.boards.push_back(parse_board(json::object(), "boards[0]"));
  }
  // Needs the clock and the zone read above, and comes before the "rtc" key so that registers
  // given in the file replace this default.
  rtc_set_running_time(w.rtc, local_time(w.unix_us, w.tz));
  if (auto r = member(j, "rtc")) {
    get_object(*r, "rtc");
    if (auto v = member(*r, "present")) w.rtc.present = get_bool(*v, "rtc.present");
    if (auto v = member(*r, "registers")) {
      // A given list stands for all the registers: those past its end become 0 instead of keeping
      // the running time set above. The "sram" list, by contrast, replaces just the bytes it
      // gives.
      for (uint8_t &b : w.rtc.regs) b = 0;
      get_bytes(*v, "rtc.registers", w.rtc.regs, 32);
    }
    if (auto v = member(*r, "sram")) get_bytes(*v, "rtc.sram", w.rtc.sram, 64);
    if (auto v = member(*r, "stops")) w.rtc.stops = get_bool(*v, "rtc.stops");
    if (auto v = member(*r, "phase_us")) w.rtc.phase_us = get_int(*v, "rtc.phase_us", 0, 999999);
    if (auto v = member(*r, "stop_us")) w.rtc.stop_us = get_int(*v, "rtc.stop_us", 0, INT64_MAX / 4);
  }
  if (auto v = member(j, "shell_exit")) w.shell_exit = int(get_int(*v, "shell_exit", -1, 255));
  if (auto v = member(j, "faults")) {
    get_array(*v, "faults");
    for (size_t i = 0; i < v->size(); i++) w.faults.push_back(parse_fault((*v)[i], "faults[" + std::to_string(i) + "]"));
  }
  if (auto v = member(j, "power_cut"); v && !v->is_null()) {
    w.has_power_cut = true;
    w.power_cut = parse_match(*v, "power_cut");
  }
  if (auto v = member(j, "file_moves")) {
    get_array(*v, "file_moves");
    for (size_t i = 0; i < v->size(); i++) {
      std::string where = "file_moves[" + std::to_string(i) + "]";
      const json &m = get_object((*v)[i], where);
      FileMove move;
      if (auto n = member(m, "before_transfer"))
        move.before_transfer = get_int(*n, where + ".before_transfer", 1, INT64_MAX);
      const json *from = member(m, "from");
      if (!from) fail(where + ".from", "is missing");
      move.from = get_file_name(*from, where + ".from");
      if (auto to = member(m, "to")) move.to = get_file_name(*to, where + ".to");
      w.file_moves.push_back(move);
    }
  }
  if (auto v = member(j, "trace")) {
    get_array(*v, "trace");
    // Set for an empty list too, so that a save writes the key again instead of dropping it.
    w.has_trace = true;
    w.trace = *v;
  }
  return w;
}

namespace {

json bytes_json(const uint8_t *b, size_t n) {
  json a = json::array();
  for (size_t i = 0; i < n; i++) a.push_back(b[i]);
  return a;
}

}  // namespace

// Lays the current values over the JSON that was loaded. Keys not written here, such as "kernel",
// "dev_mem_strict" and "file_moves", keep their loaded form, so a change to those members in
// memory does not reach the file.
json world_to_json(const World &w) {
  json j = w.raw.is_object() ? w.raw : json::object();
  // Indexing a missing key inserts null, which fails this test and is then replaced by an object;
  // "lock" and "rtc" below work the same way.
  if (!j["clock"].is_object()) j["clock"] = json::object();
  j["clock"]["unix_us"] = w.unix_us;
  j["clock"]["tz"] = w.tz;
  j["root"] = w.root;
  if (w.has_ranges) {
    j["soc_ranges"] = json::array();
    for (uint32_t r : w.soc_ranges) j["soc_ranges"].push_back(r);
  } else {
    j["soc_ranges"] = nullptr;
  }
  j["dev_mem"] = w.dev_mem;
  if (!j["lock"].is_object()) j["lock"] = json::object();
  j["lock"]["count"] = w.lock_count;
  j["lock"]["open_fails"] = w.lock_open_fails;

  json raw_boards = j.contains("boards") && j["boards"].is_array() ? j["boards"] : json::array();
  json boards = json::array();
  for (size_t i = 0; i < w.boards.size(); i++) {
    const Board &b = w.boards[i];
    // Boards are paired with their loaded JSON by index, so unknown keys stay with the right board
    // as long as w.boards keeps its order. A board without a loaded entry starts from an empty
    // object.
    json o = i < raw_boards.size() && raw_boards[i].is_object() ? raw_boards[i] : json::object();
    o["address"] = b.address;
    o["mode"] = b.bootloader ? "bootloader" : "application";
    o["registers"] = bytes_json(b.regs, REGISTER_IMAGE_SIZE);
    // Emptied first, or pages that are gone from memory would survive from the loaded JSON.
    o["pages"] = json::object();
    for (const auto &[k, v] : b.pages) o["pages"][k] = v;
    if (b.fw_rev_after_update) o["fw_rev_after_update"] = *b.fw_rev_after_update;
    else o.erase("fw_rev_after_update");
    o["corrupt_page_writes"] = json::array();
    for (const auto &c : b.corrupt_page_writes) o["corrupt_page_writes"].push_back({{"nth", c.nth}, {"byte", c.byte}});
    if (b.pending.is_null()) o.erase("pending");
    else o["pending"] = b.pending;
    boards.push_back(o);
  }
  j["boards"] = boards;

  if (!j["rtc"].is_object()) j["rtc"] = json::object();
  j["rtc"]["present"] = w.rtc.present;
  j["rtc"]["registers"] = bytes_json(w.rtc.regs, 32);
  j["rtc"]["sram"] = bytes_json(w.rtc.sram, 64);
  j["rtc"]["stops"] = w.rtc.stops;
  j["rtc"]["phase_us"] = w.rtc.phase_us;
  j["rtc"]["stop_us"] = w.rtc.stop_us;
  j["shell_exit"] = w.shell_exit;

  json faults = json::array();
  // Faults are written afresh, so unlike boards they lose any key that this code does not know.
  for (const Fault &f : w.faults) {
    json o = {{"addr", f.addr}, {"dir", f.read ? "read" : "write"}, {"nth", f.nth}, {"times", f.times},
              {"effect", outcome_name(f.effect)}};
    if (f.has_prefix) o["prefix"] = f.prefix;
    faults.push_back(o);
  }
  j["faults"] = faults;
  if (w.has_power_cut) {
    const Fault &f = w.power_cut;
    j["power_cut"] = {{"addr", f.addr}, {"dir", f.read ? "read" : "write"}, {"nth", f.nth}};
    if (f.has_prefix) j["power_cut"]["prefix"] = f.prefix;
  } else {
    // The loaded JSON may still hold the key; without the erase, a cut cleared in memory would be
    // back on the next load.
    j.erase("power_cut");
  }
  if (w.has_trace) j["trace"] = w.trace;
  else j.erase("trace");
  return j;
}

World world_load(const std::string &path, std::string *text_out) {
  // Cleared first so that it is empty for a missing or unreadable file. It is filled before
  // parsing, so it holds the text even when that turns out not to be valid JSON.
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
  // With exceptions off, a syntax error comes back as a discarded value. An empty file ends that
  // way too, so it is refused, while a missing one gives the default world.
  json j = json::parse(text.str(), nullptr, false);
  if (j.is_discarded()) throw WorldError("is not valid JSON");
  return world_from_json(j);
}

std::string world_text(const World &w, const std::vector<std::string> *trace) {
  json j = world_to_json(w);
  // The trace is added as text below; left in, the key would appear twice.
  j.erase("trace");
  std::string text = j.dump(2);
  if (trace) {
    // The object's dump ends in "\n}": the trace goes last, an entry a line.
    std::string list = ",\n  \"trace\": [";
    for (size_t i = 0; i < trace->size(); i++) list += (i ? ",\n    " : "\n    ") + (*trace)[i];
    list += trace->empty() ? "]" : "\n  ]";
    // Two characters from the end is just before the closing "\n}". This relies on the object not
    // being empty, which holds because world_to_json sets "clock" and others; an empty one would
    // dump as "{}".
    text.insert(text.size() - 2, list);
  }
  return text + "\n";
}

void world_save(const World &w, const std::string &path) {
  std::vector<std::string> trace;
  // dump() without an indent puts an entry on a single line, which the layout in world_text relies
  // on.
  if (w.has_trace)
    for (const json &e : w.trace) trace.push_back(e.dump());
  world_save_text(world_text(w, w.has_trace ? &trace : nullptr), path);
}

// Replaces the file in one step: a reader finds the old text or the new one, and a failure up to
// the rename leaves the old file as it was.
void world_save_text(const std::string &text, const std::string &path) {
  // In the same folder because rename cannot move a file across file systems.
  std::string tmp = path + ".XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable copy that ends in a null
  // byte.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) throw WorldError(std::string("cannot be saved: ") + strerror(errno));
  const char *p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // A signal may interrupt the write before any byte is taken, which is no failure; a partial
    // write goes round the loop with what is left.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= size_t(n);
  }
  // mkstemp creates the file with mode 0600, which would otherwise carry over to the world file.
  if (ok && fchmod(fd, 0644) != 0) ok = false;
  // The data must reach the disk before the rename, or a crash could leave the world's name on an
  // incomplete file.
  if (ok && fsync(fd) != 0) ok = false;
  // close and unlink may overwrite errno, so the cause of an earlier failure is kept for the
  // message.
  int saved_errno = errno;
  if (close(fd) != 0) ok = false;
  if (ok && rename(name.data(), path.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    unlink(name.data());
    throw WorldError(std::string("cannot be saved: ") + strerror(saved_errno));
  }
  // "w.json" gives ".", "a/w.json" gives "a", and "/w.json" gives an empty string, which the next
  // line turns into "/".
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  if (dir.empty()) dir = "/";
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  // Flushes the folder's entry so that the rename itself outlasts a power loss. Errors are ignored
  // here, since the new file is already in place.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}
