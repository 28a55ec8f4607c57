#include "sim/bus.h"

#include <cstdio>

const char *outcome_name(Outcome o) {
  switch (o) {
    case Outcome::Ok: return "ok";
    case Outcome::Nack: return "nack";
    case Outcome::Clkt: return "clkt";
    case Outcome::Stall: return "stall";
  }
  return "ok";
}

nlohmann::json transfer_json(const TransferEntry &e) {
  return {{"op", e.reading ? "read" : "write"},
          {"t_us", e.t_us},
          {"addr", e.addr},
          {"bytes", e.bytes},
          {"result", outcome_name(e.result)},
          {"div", e.div},
          {"clkt", e.clkt},
          {"gpio", {e.gpio[0], e.gpio[1]}},
          {"pid", e.pid}};
}

Device SimBus::find(int addr) const {
  if (boards)
    for (size_t i = 0; i < boards->size(); i++)
      if ((*boards)[i].address == addr) return {Device::BoardDevice, int(i)};
  if (rtc && rtc->present && addr == RTC_ADDRESS) return {Device::RtcDevice, 0};
  return {};
}

namespace {

bool starts_with(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (bytes[i] != prefix[i]) return false;
  return true;
}

// Counts a matching transfer; whether it is one of those the fault is for.
bool due(Fault &f, int addr, bool read, const std::vector<uint8_t> &bytes) {
  if (f.addr != addr || f.read != read) return false;
  if (f.has_prefix && !starts_with(bytes, f.prefix)) return false;
  ++f.seen;
  // seen - nth, not nth + times: both may be as large as the world allows.
  return f.seen >= f.nth && (f.times == 0 || f.seen - f.nth < f.times);
}

}  // namespace

FaultEffect SimBus::fault_for(int addr, bool read, const std::vector<uint8_t> &write_bytes) {
  FaultEffect result;
  const std::vector<uint8_t> *bytes = &write_bytes;
  static const std::vector<uint8_t> none;
  if (read) {
    auto it = last_write.find(addr);
    bytes = it == last_write.end() ? &none : &it->second;
  }
  bool decided = false;
  if (faults)
    for (Fault &f : *faults)
      if (due(f, addr, read, *bytes) && !decided) {
        decided = true;
        result.outcome = f.effect;
      }
  if (power_cut_at) result.power_cut = due(*power_cut_at, addr, read, *bytes);
  return result;
}

FaultEffect SimBus::answer(Device d, int addr, bool read, const std::vector<uint8_t> &write_bytes) {
  FaultEffect f = fault_for(addr, read, write_bytes);
  if (f.outcome == Outcome::Ok && d.kind == Device::None) f.outcome = Outcome::Nack;
  if (!read) last_write[addr] = write_bytes;
  return f;
}

void SimBus::transfer_starting() {
  ++transfers_started;
  if (!file_moves) return;
  for (const FileMove &m : *file_moves) {
    if (m.before_transfer != transfers_started) continue;
    if (m.to.empty()) std::remove(m.from.c_str());
    else std::rename(m.from.c_str(), m.to.c_str());
  }
}

bool SimBus::acks_write_byte(Device d, int index, uint8_t byte) const {
  if (d.kind == Device::RtcDevice) return rtc->acks_write_byte(index, byte);
  return true;
}

void SimBus::deliver_write(Device d, const std::vector<uint8_t> &bytes, int64_t now_us) {
  if (d.kind == Device::BoardDevice) (*boards)[d.index].write(bytes);
  if (d.kind == Device::RtcDevice) rtc->write(bytes, now_us);
}

std::vector<uint8_t> SimBus::take_read(Device d, int n, int64_t now_us) {
  if (d.kind == Device::BoardDevice) return (*boards)[d.index].read(n);
  if (d.kind == Device::RtcDevice) return rtc->read(n, now_us);
  return {};
}

std::string trace_line(int64_t index, const nlohmann::json &entry) {
  // A shell command may hold bytes that are not UTF-8: they show as U+FFFD
  // rather than stop the run.
  return std::to_string(index) + "\t" + entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int64_t SimBus::reserve() { return tracing() ? (*trace_next)++ : -1; }

void SimBus::write_entry(int64_t index, const nlohmann::json &entry) {
  if (index >= 0 && trace_out) *trace_out += trace_line(index, entry);
}

int64_t SimBus::record(nlohmann::json e) {
  if (!tracing()) return -1;
  e["pid"] = pid;
  int64_t index = reserve();
  write_entry(index, e);
  return index;
}
