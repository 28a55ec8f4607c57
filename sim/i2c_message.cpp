/*
 * Plays one message to its end within a single call. The bus first gives the outcome for the
 * address; a write then has its bytes acknowledged one by one before delivery, while a read is
 * taken whole and padded to the length asked for.
 */
#include "sim/i2c_message.h"

#include <cerrno>

FaultEffect i2c_message_run(SimBus &bus, int addr, bool read, std::vector<uint8_t> *bytes, int64_t now_us) {
  bus.transfer_starting();
  Device device = bus.find(addr);
  FaultEffect fault = bus.answer(device, addr, read, read ? std::vector<uint8_t>{} : *bytes);
  Outcome outcome = fault.outcome;
  if (!read) {
    // If the second of three bytes is refused, the third is never offered.
    for (size_t i = 0; outcome == Outcome::Ok && i < bytes->size(); i++)
      if (!bus.acks_write_byte(device, int(i), (*bytes)[i])) outcome = Outcome::Nack;
    if (outcome == Outcome::Ok) bus.deliver_write(device, *bytes, now_us);
  } else if (outcome == Outcome::Ok) {
    std::vector<uint8_t> got = bus.take_read(device, int(bytes->size()), now_us);
    // Past what the device has to give, the bus reads as released lines.
    for (size_t i = 0; i < bytes->size(); i++) (*bytes)[i] = i < got.size() ? got[i] : 0xFF;
  }
  return {outcome, fault.power_cut};
}

int i2c_message_errno(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return 0;
    case Outcome::Nack: return EREMOTEIO;
    case Outcome::Clkt:
    case Outcome::Stall: return ETIMEDOUT;
  }
  return EIO;
}
