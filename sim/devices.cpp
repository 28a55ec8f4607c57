// A run's devices: the bus and controller wired to the world's boards and
// RTC, fresh devices for a live state that begins, this process's windows
// released, and a run of the tool's functions inside this process.
#include "sim/state.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

void sim_wire(SimState &s) {
  s.bus.boards = &s.world.boards;
  s.bus.rtc = &s.world.rtc;
  s.bus.faults = &s.world.faults;
  s.bus.power_cut_at = s.world.has_power_cut ? &s.world.power_cut : nullptr;
  s.bus.trace_next = s.world.has_trace ? &s.trace_next : nullptr;
  s.bus.trace_out = &s.trace_out;
  s.bus.pid = s.pid;
  s.bus.file_moves = &s.world.file_moves;
  s.bsc.bus = &s.bus;
  s.bsc.gpfsel0 = &s.gpfsel[0];
}

void sim_fresh_devices(SimState &s) {
  s.clock_ns = 0;
  s.unix_base_us = s.world.unix_us;
  s.mono_ref_ns = sim_mono_ns();
  s.trace_next = 0;
  s.participants.clear();
  for (int i = 0; i < 6; i++) s.gpfsel[i] = s.world.gpfsel[i];
  s.bsc = Bsc{};
  s.bsc.set_registers(s.world.bsc1);
  sim_wire(s);
  for (Board &b : s.world.boards) b.begin();
  s.world.rtc.begin(0);
}

void sim_release_process(SimState &s) {
  for (const SimMapping &m : s.mappings) munmap(reinterpret_cast<void *>(m.start), m.length);
  s.mappings.clear();
  for (int fd : s.mem_fds) close(fd);
  s.mem_fds.clear();
  for (const SimAdapterFd &a : s.adapter_fds) close(a.fd);
  s.adapter_fds.clear();
}

void sim_begin_run() {
  SimState &s = *sim;
  s.pid = int(getpid());
  sim_fresh_devices(s);
  setenv("TZ", s.world.tz.c_str(), 1);
  tzset();
}

void sim_end_run() {
  SimState &s = *sim;
  sim_follow_real_time(s);
  s.bsc.now_unix_us = sim_unix_us();
  s.bsc.finish(s.clock_ns);
  sim_settle_world(s);
  sim_release_process(s);
}

void sim_settle_world(SimState &s) {
  s.world.rtc.advance(s.clock_ns / 1000);
  s.world.unix_us = sim_unix_us();
  for (int i = 0; i < 6; i++) s.world.gpfsel[i] = s.gpfsel[i];
  s.world.bsc1 = s.bsc.registers();
}
