// The BSC1 I2C controller: its eight registers, the 16-byte FIFO shared by
// both directions, and the transfer on the wire, advanced lazily to the
// time of each register access.
//
// DEL: a transfer that starts with FEDL or REDL at or above half the
// divider is garbled and ends as not acknowledged, as the datasheet warns
// the real controller misbehaves there (bit errors, false NACKs).
//
// Not modelled: interrupts (INTR, INTT, INTD are stored only), the finer
// effect of DEL on the wire, I2CEN cleared during a transfer, and repeated
// starts.
#pragma once

#include "sim/bus.h"

#include <cstdint>
#include <deque>
#include <vector>

// Byte offsets in the BSC block.
constexpr uint32_t SIM_BSC_C = 0x00, SIM_BSC_S = 0x04, SIM_BSC_DLEN = 0x08, SIM_BSC_A = 0x0C,
                   SIM_BSC_FIFO = 0x10, SIM_BSC_DIV = 0x14, SIM_BSC_DEL = 0x18, SIM_BSC_CLKT = 0x1C;

constexpr uint32_t C_I2CEN = 1u << 15, C_ST = 1u << 7, C_CLEAR = 3u << 4, C_READ = 1u << 0;
constexpr uint32_t S_TA = 1u << 0, S_DONE = 1u << 1, S_TXW = 1u << 2, S_RXR = 1u << 3,
                   S_TXD = 1u << 4, S_RXD = 1u << 5, S_TXE = 1u << 6, S_RXF = 1u << 7,
                   S_ERR = 1u << 8, S_CLKT = 1u << 9;
constexpr size_t BSC_FIFO_SIZE = 16;
constexpr int64_t BSC_CORE_NS_PER_CYCLE = 4;  // 250 MHz

// The registers a world file holds (`bsc1`), at their reset values.
struct BscRegisters {
  uint32_t c = 0, div = 0x5DC, del = 0x00300030, clkt = 0x40, a = 0;
};

struct Bsc {
  uint32_t c = BscRegisters{}.c, dlen = 0, a = BscRegisters{}.a, div = BscRegisters{}.div,
           del = BscRegisters{}.del, clkt = BscRegisters{}.clkt;
  uint32_t latched = 0;  // DONE, ERR, CLKT: write 1 to clear
  std::deque<uint8_t> fifo;

  SimBus *bus = nullptr;
  const uint32_t *gpfsel0 = nullptr;  // GPIO 2 and 3 must be at ALT0

  // The transfer in progress. Times are nanoseconds of the world's clock
  // since its live state began (see sim/live.h).
  enum Phase { Address, Data, ClockStretch, Ending, Stalled };
  bool active = false;
  bool reading = false;
  Phase phase = Address;
  int64_t period_ns = 0;
  int64_t cursor_ns = 0;   // when the next thing on the wire starts
  bool shifting = false;   // a write byte has left the FIFO
  uint8_t shift_byte = 0;
  bool waiting = false;    // clocking paused on the FIFO
  int64_t event_ns = 0;    // when the pending stretch timeout or stop ends
  uint32_t end_flags = 0;
  uint32_t remaining = 0;
  Outcome outcome = Outcome::Ok;
  bool decided = false;
  Device device;
  std::vector<uint8_t> sent;
  std::vector<uint8_t> rx;
  size_t rx_next = 0;
  bool cut_after = false;  // a "power_cut" fault: the power goes as this transfer ends
  // Raised as such a transfer ends: whoever made the access that ended it
  // cuts the power once the access has returned (a model never calls up
  // into the machinery that runs it).
  bool power_cut_due = false;
  TransferEntry entry;

  // The access in progress, for the trace: the world's clock and the
  // controller's time of it.
  int64_t now_unix_us = 0;
  int64_t access_ns = 0;

  // The registers as a world file holds them, and back.
  BscRegisters registers() const { return {c, div, del, clkt, a}; }
  void set_registers(const BscRegisters &r);

  uint32_t read(uint32_t offset, int64_t now_ns);
  void write(uint32_t offset, uint32_t value, int64_t now_ns);
  void advance(int64_t now_ns);
  // The last run on the world ends: settles a transfer still on the wire.
  void finish(int64_t now_ns);

 private:
  void start(int64_t now_ns);
  void decide_write();
  void end(bool error);
  void abort();
  void set_result(Outcome o);
  // One step of the transfer in its phase: true when it moved on and the
  // next step may follow at once, false when it waits for the clock or the
  // software (or has ended).
  bool phase_step(int64_t now_ns);
  bool address_step(int64_t now_ns);  // the address byte and its answer
  bool data_step(int64_t now_ns);     // the next data byte, or the stop after the last
  bool write_byte_step(int64_t now_ns);
  bool read_byte_step(int64_t now_ns);
  bool clock_stretch_step(int64_t now_ns);  // until CLKT's timeout
  bool ending_step(int64_t now_ns);         // the stop, then the end of the transfer
  // The stop condition begins one bit time from the wire's cursor; `flags`
  // latch as it ends.
  void send_stop(uint32_t flags);
  // Writes the transfer's entry to the trace, ended at `end_us`.
  void close_entry(int64_t end_us);
  void power_cut_if_due();
};
