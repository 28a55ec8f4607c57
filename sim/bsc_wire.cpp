// The transfer on BSC1's wire: its start, the address and data bytes at the
// divider's pace, the devices' answers and faults, the stop, and the trace
// entry it leaves.
#include "sim/bsc.h"

#include <algorithm>
#include <cstdio>

namespace {

int pin_function(uint32_t gpfsel0, int pin) { return int((gpfsel0 >> (3 * pin)) & 7); }

// FEDL or REDL at or above half the divider in force.
bool delay_too_long(uint32_t del, uint32_t d) { return (del >> 16) >= d / 2 || (del & 0xFFFF) >= d / 2; }

}  // namespace

void Bsc::set_result(Outcome o) { entry.result = o; }

void Bsc::close_entry(int64_t end_us) {
  if (entry.index < 0) return;
  nlohmann::json e = transfer_json(entry);
  e["end_us"] = end_us;
  bus->write_entry(entry.index, e);
  entry = TransferEntry{};
}

void Bsc::start(int64_t now_ns) {
  bus->transfer_starting();
  uint32_t d = div & 0xFFFE;
  if (d == 0) d = 32768;
  period_ns = int64_t(d) * BSC_CORE_NS_PER_CYCLE;
  active = true;
  reading = c & C_READ;
  phase = Address;
  cursor_ns = now_ns + period_ns;  // the start condition
  shifting = false;
  waiting = false;
  remaining = dlen;
  outcome = Outcome::Ok;
  decided = false;
  sent.clear();
  rx.clear();
  rx_next = 0;
  cut_after = false;
  device = bus->find(int(a));

  uint32_t sel = gpfsel0 ? *gpfsel0 : 0;
  int f2 = pin_function(sel, 2), f3 = pin_function(sel, 3);
  entry = TransferEntry{bus->reserve(), reading, now_unix_us, a, {}, Outcome::Ok, div, clkt, {f2, f3}, bus->pid};
  if (f2 != 4 || f3 != 4) {
    fprintf(stderr,
            "tarnlet-sim: warning: %s transfer to 0x%02x started with GPIO 2/3 at functions %d/%d, "
            "not ALT0: nothing reaches the bus\n",
            reading ? "read" : "write", unsigned(a), f2, f3);
    outcome = Outcome::Nack;
    decided = true;
  } else if (delay_too_long(del, d)) {
    fprintf(stderr,
            "tarnlet-sim: warning: %s transfer to 0x%02x started with DEL 0x%08x at or above half of "
            "DIV %u: garbled, not acknowledged\n",
            reading ? "read" : "write", unsigned(a), unsigned(del), unsigned(d));
    outcome = Outcome::Nack;
    decided = true;
  } else if (reading) {
    // A read's fault and data are settled when it starts: the devices
    // answer with one snapshot.
    FaultEffect f = bus->answer(device, int(a), true, {});
    outcome = f.outcome;
    cut_after = f.power_cut;
    if (outcome == Outcome::Ok) rx = bus->take_read(device, int(remaining), now_ns / 1000);
    decided = true;
  }
  if (decided) set_result(outcome);
}

// A write's fault is settled when its address byte has gone out, by which
// time the tool has put its bytes in the FIFO.
void Bsc::decide_write() {
  std::vector<uint8_t> known = sent;
  known.insert(known.end(), fifo.begin(), fifo.end());
  if (known.size() > remaining + sent.size()) known.resize(remaining + sent.size());
  FaultEffect f = bus->answer(device, int(a), false, known);
  outcome = f.outcome;
  cut_after = f.power_cut;
  decided = true;
  set_result(outcome);
  // A write that never gets past its address shows the bytes it carried.
  if (outcome != Outcome::Ok) entry.bytes = known;
}

void Bsc::end(bool error) {
  latched |= end_flags;
  active = false;
  dlen = error ? remaining : 0;
  if (!error && !reading) bus->deliver_write(device, sent, cursor_ns / 1000);
  close_entry(now_unix_us - (access_ns - cursor_ns) / 1000);
  power_cut_if_due();
}

void Bsc::power_cut_if_due() {
  if (!cut_after) return;
  cut_after = false;
  power_cut_due = true;
}

void Bsc::abort() {
  // Clearing the FIFO mid-transfer abandons it. A transfer whose bytes had
  // all moved only lacked its stop and counts as done.
  if (decided && outcome == Outcome::Ok && phase == Ending) {
    end_flags = 0;
    end(false);
    return;
  }
  if (outcome == Outcome::Ok) set_result(Outcome::Stall);
  active = false;
  close_entry(now_unix_us);
  power_cut_if_due();
}

void Bsc::send_stop(uint32_t flags) {
  phase = Ending;
  event_ns = cursor_ns + period_ns;
  end_flags = flags;
}

bool Bsc::address_step(int64_t now_ns) {
  int64_t t = cursor_ns + 9 * period_ns;
  if (t > now_ns) return false;
  // A write's fault is settled by its bytes, which the tool puts in the
  // FIFO right after the start; on a host too slow for that (an emulator,
  // in real time) the address waits for them.
  if (!decided && !reading && fifo.size() < std::min<size_t>(remaining, BSC_FIFO_SIZE)) {
    waiting = true;
    return false;
  }
  cursor_ns = t;
  if (!decided) decide_write();
  if (outcome == Outcome::Nack) {
    // An address NACK sends the stop at once; the FIFO is flushed (the
    // status reads 0x152).
    fifo.clear();
    send_stop(S_ERR | S_DONE);
  } else if (outcome == Outcome::Clkt) {
    if (clkt == 0) {
      phase = Stalled;  // timeout disabled: the target holds SCL for ever
    } else {
      phase = ClockStretch;
      event_ns = cursor_ns + int64_t(clkt) * period_ns;
    }
  } else if (outcome == Outcome::Stall) {
    phase = Stalled;
  } else {
    phase = Data;
  }
  return true;
}

bool Bsc::data_step(int64_t now_ns) {
  if (remaining == 0) {
    send_stop(S_DONE);
    return true;
  }
  if (cursor_ns > now_ns || waiting) return false;
  return reading ? read_byte_step(now_ns) : write_byte_step(now_ns);
}

bool Bsc::write_byte_step(int64_t now_ns) {
  if (!shifting) {
    if (fifo.empty()) {
      waiting = true;  // the write waits for more data
      return false;
    }
    shift_byte = fifo.front();
    fifo.pop_front();
    shifting = true;
  }
  int64_t t = cursor_ns + 9 * period_ns;
  if (t > now_ns) return false;
  cursor_ns = t;
  shifting = false;
  sent.push_back(shift_byte);
  if (entry.index >= 0) entry.bytes.push_back(shift_byte);
  --remaining;
  if (!bus->acks_write_byte(device, int(sent.size()) - 1, shift_byte)) {
    outcome = Outcome::Nack;
    set_result(outcome);
    send_stop(S_ERR | S_DONE);
  }
  return true;
}

bool Bsc::read_byte_step(int64_t now_ns) {
  if (fifo.size() >= BSC_FIFO_SIZE) {
    waiting = true;  // clocking stops until software makes room
    return false;
  }
  int64_t t = cursor_ns + 9 * period_ns;
  if (t > now_ns) return false;
  cursor_ns = t;
  uint8_t b = rx_next < rx.size() ? rx[rx_next] : 0xFF;
  ++rx_next;
  fifo.push_back(b);
  if (entry.index >= 0) entry.bytes.push_back(b);
  --remaining;
  return true;
}

bool Bsc::clock_stretch_step(int64_t now_ns) {
  if (event_ns > now_ns) return false;
  latched |= S_CLKT;
  cursor_ns = event_ns;
  send_stop(S_DONE);
  return true;
}

bool Bsc::ending_step(int64_t now_ns) {
  if (event_ns > now_ns) return false;
  cursor_ns = event_ns;
  end(outcome != Outcome::Ok);
  return false;
}

bool Bsc::phase_step(int64_t now_ns) {
  switch (phase) {
    case Address: return address_step(now_ns);
    case Data: return data_step(now_ns);
    case ClockStretch: return clock_stretch_step(now_ns);
    case Ending: return ending_step(now_ns);
    case Stalled: return false;
  }
  return false;
}

void Bsc::advance(int64_t now_ns) {
  while (active && phase_step(now_ns)) {
  }
}

void Bsc::finish(int64_t now_ns) {
  access_ns = now_ns;
  advance(now_ns);
  if (active) abort();
}
