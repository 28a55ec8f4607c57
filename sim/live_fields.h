// The shared live state, field by field: the one list that both the
// encoder and the decoder of sim/live_codec.cpp walk, as a device's state
// description does in an emulator. A field that all runs on a world share
// is added here and nowhere else; what is not listed stays with the process.
#pragma once

#include "sim/state.h"

// `io` provides i64, u32, u8 (any integer, bool or enum, stored in that
// width), bytes (a fixed array), seq (a byte container), text, count (a
// vector's size), pages, json, and schedule_end (see below).
template <class Io>
void live_fields(Io &io, SimState &s) {
  // The clock and the runs come first: their bytes are what the sleepers
  // wait on (sim/live.cpp wakes them when these change).
  io.i64(s.clock_ns);
  io.count(s.participants);
  for (Participant &p : s.participants) {
    io.i64(p.pid);
    io.u8(p.realtime);
    io.u8(p.sleeping);
    io.i64(p.wake_ns);
  }
  io.schedule_end();
  for (Participant &p : s.participants) {
    LockEntry &e = p.lock;
    io.i64(e.index);
    io.i64(e.t_us);
    io.i64(e.tries);
    io.u8(e.taken);
    io.i64(e.taken_us);
    io.i64(e.taken_at);
  }
  io.i64(s.unix_base_us);
  io.i64(s.mono_ref_ns);
  io.i64(s.trace_next);
  for (uint32_t &g : s.gpfsel) io.u32(g);

  Bsc &b = s.bsc;
  for (uint32_t *r : {&b.c, &b.dlen, &b.a, &b.div, &b.del, &b.clkt, &b.latched}) io.u32(*r);
  io.seq(b.fifo);
  io.u8(b.active);
  io.u8(b.reading);
  io.u8(b.phase);
  io.i64(b.period_ns);
  io.i64(b.cursor_ns);
  io.u8(b.shifting);
  io.u8(b.shift_byte);
  io.u8(b.waiting);
  io.i64(b.event_ns);
  io.u32(b.end_flags);
  io.u32(b.remaining);
  io.u8(b.outcome);
  io.u8(b.decided);
  io.u8(b.device.kind);
  io.u32(b.device.index);
  io.seq(b.sent);
  io.seq(b.rx);
  io.i64(b.rx_next);
  io.u8(b.cut_after);
  TransferEntry &e = b.entry;
  io.i64(e.index);
  io.u8(e.reading);
  io.i64(e.t_us);
  io.u32(e.addr);
  io.seq(e.bytes);
  io.u8(e.result);
  io.u32(e.div);
  io.u32(e.clkt);
  io.u8(e.gpio[0]);
  io.u8(e.gpio[1]);
  io.i64(e.pid);

  Rtc &r = s.world.rtc;
  io.bytes(r.regs, sizeof r.regs);
  io.bytes(r.sram, sizeof r.sram);
  io.i64(r.phase_us);
  io.u8(r.pointer);
  io.i64(r.last_us);
  io.u8(r.oscrun_clearing);
  io.i64(r.oscrun_clear_at);

  io.count(s.world.boards);
  for (Board &bd : s.world.boards) {
    io.i64(bd.address);
    io.u8(bd.bootloader);
    io.bytes(bd.regs, sizeof bd.regs);
    io.pages(bd.pages);
    io.json(bd.pending);
    io.u8(bd.pointer);
    io.bytes(bd.bl, sizeof bd.bl);
    io.i64(bd.guard_step);
    io.u8(bd.delay_s);
  }
}
