#include "sim/bus.h"

const char *outcome_name(Outcome o) {
  switch (o) {
    case Outcome::Ok: return "ok";
    case Outcome::Nack: return "nack";
    case Outcome::Clkt: return "clkt";
    case Outcome::Stall: return "stall";
  }
  return "ok";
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

}  // namespace

Outcome SimBus::fault_for(int addr, bool read, const std::vector<uint8_t> &write_bytes) {
  Outcome result = Outcome::Ok;
  if (!faults) return result;
  const std::vector<uint8_t> *bytes = &write_bytes;
  static const std::vector<uint8_t> none;
  if (read) {
    auto it = last_write.find(addr);
    bytes = it == last_write.end() ? &none : &it->second;
  }
  for (Fault &f : *faults) {
    if (f.addr != addr || f.read != read) continue;
    if (f.has_prefix && !starts_with(*bytes, f.prefix)) continue;
    ++f.seen;
    bool due = f.seen >= f.nth && (f.times == 0 || f.seen < f.nth + f.times);
    if (due && result == Outcome::Ok) result = f.effect;
  }
  return result;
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

int SimBus::record(nlohmann::json e) {
  if (!trace) return -1;
  trace->push_back(std::move(e));
  return int(trace->size()) - 1;
}

nlohmann::json *SimBus::entry(int index) {
  if (!trace || index < 0 || index >= int(trace->size())) return nullptr;
  return &(*trace)[index];
}
