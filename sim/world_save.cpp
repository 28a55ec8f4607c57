// The world file written: the World as JSON, unknown keys kept, the trace
// an entry a line, saved atomically.
#include "sim/world.h"

#include "sim/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

using nlohmann::json;

namespace {

json bytes_json(const uint8_t *b, size_t n) {
  json a = json::array();
  for (size_t i = 0; i < n; i++) a.push_back(b[i]);
  return a;
}

}  // namespace

json world_to_json(const World &w) {
  json j = w.raw.is_object() ? w.raw : json::object();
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
  j["dev_mem_strict"] = w.dev_mem_strict;
  if (!j["gpio"].is_object()) j["gpio"] = json::object();
  j["gpio"]["fsel"] = json::array();
  for (uint32_t g : w.gpfsel) j["gpio"]["fsel"].push_back(g);
  const BscRegisters &b = w.bsc1;
  if (!j["bsc1"].is_object()) j["bsc1"] = json::object();
  for (auto [key, value] : {std::pair{"c", b.c}, {"div", b.div}, {"del", b.del}, {"clkt", b.clkt}, {"a", b.a}})
    j["bsc1"][key] = value;
  if (!j["lock"].is_object()) j["lock"] = json::object();
  j["lock"]["count"] = w.lock_count;
  j["lock"]["open_fails"] = w.lock_open_fails;

  json raw_boards = j.contains("boards") && j["boards"].is_array() ? j["boards"] : json::array();
  json boards = json::array();
  for (size_t i = 0; i < w.boards.size(); i++) {
    const Board &b = w.boards[i];
    json o = i < raw_boards.size() && raw_boards[i].is_object() ? raw_boards[i] : json::object();
    o["address"] = b.address;
    o["mode"] = b.bootloader ? "bootloader" : "application";
    o["registers"] = bytes_json(b.regs, board_fw::REGISTER_IMAGE_SIZE);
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
  j["rtc"]["ticks"] = w.rtc.ticks;
  j["rtc"]["phase_us"] = w.rtc.phase_us;
  j["rtc"]["stop_us"] = w.rtc.stop_us;
  j["shell_exit"] = w.shell_exit;

  json faults = json::array();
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
    j.erase("power_cut");
  }
  if (w.energy.present) j["energy"] = energy_to_json(w.energy);
  if (w.has_trace) j["trace"] = w.trace;
  else j.erase("trace");
  return j;
}

std::string world_text(const World &w, const std::vector<std::string> *trace) {
  json j = world_to_json(w);
  j.erase("trace");
  std::string text = j.dump(2);
  if (trace) {
    // The object's dump ends in "\n}": the trace goes last, an entry a line.
    std::string list = ",\n  \"trace\": [";
    for (size_t i = 0; i < trace->size(); i++) list += (i ? ",\n    " : "\n    ") + (*trace)[i];
    list += trace->empty() ? "]" : "\n  ]";
    text.insert(text.size() - 2, list);
  }
  return text + "\n";
}

void world_save_text(const std::string &text, const std::string &path) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) throw WorldError(std::string("cannot be saved: ") + strerror(errno));
  bool ok = write_all(fd, text.data(), text.size());
  if (ok && fchmod(fd, 0644) != 0) ok = false;
  if (ok && fsync(fd) != 0) ok = false;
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
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  if (dir.empty()) dir = "/";
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

