/*
 * Routes each register access by physical address to the function-select words, to the BSC1 model
 * or to the stray report. Both entry points translate the pointer with sim_physical, which ends
 * the process for an unmapped one, and then switch on the block that decode finds. A stray access
 * only raises a flag here, so control returns to the caller, which has to act on it.
 */
#include "sim/mmio.h"

#include "sim/mem.h"
#include "sim/state.h"

#include <cstdio>

namespace {

constexpr uint32_t GPFSEL_WORDS = 6;
constexpr uint32_t BSC_BYTES = 0x20;  // C to CLKT

enum class Block { None, Gpio, Bsc1 };

// Sets *offset only when a block is found. With the range at 0xFE000000, 0xFE804004 is 0x804004
// into it and gives Bsc1 with offset 4; 0xFE200018 lies just past the six function-select words
// and gives None.
Block decode(uint64_t phys, uint32_t *offset) {
  uint64_t base = 0, length = 0;
  if (!sim_peripheral_range(&base, &length) || phys < base || phys >= base + length || phys % 4 != 0)
    return Block::None;
  uint64_t off = phys - base;
  if (off >= SIM_GPIO_OFFSET && off < SIM_GPIO_OFFSET + GPFSEL_WORDS * 4) {
    *offset = uint32_t(off - SIM_GPIO_OFFSET);
    return Block::Gpio;
  }
  if (off >= SIM_BSC1_OFFSET && off < SIM_BSC1_OFFSET + BSC_BYTES) {
    *offset = uint32_t(off - SIM_BSC1_OFFSET);
    return Block::Bsc1;
  }
  return Block::None;
}

// An access inside a mapped window to no register the model has: another
// peripheral's page, a reserved offset, a misaligned address. It goes in the
// trace and on standard error; the seam ends the run (sim_stray_due).
void stray(uint64_t phys, bool write, uint32_t value) {
  nlohmann::json e = {{"op", "stray"}, {"t_us", sim_unix_us()}, {"phys", phys}, {"dir", write ? "write" : "read"}};
  if (write) e["value"] = value;
  sim->bus.record(e);
  fflush(stdout);
  if (write)
    fprintf(stderr, "tarnlet-sim: stray register write of 0x%08x at physical 0x%08llx: no register there\n",
            unsigned(value), (unsigned long long)phys);
  else
    fprintf(stderr, "tarnlet-sim: stray register read at physical 0x%08llx: no register there\n",
            (unsigned long long)phys);
  sim->stray_seen = true;
}

}  // namespace

uint32_t sim_mmio_read(volatile uint32_t *reg) {
  uint32_t offset = 0;
  uint64_t phys = sim_physical(reg, "read");
  switch (decode(phys, &offset)) {
    case Block::Gpio: return sim->gpfsel[offset / 4];
    case Block::Bsc1:
      // The BSC model takes two clocks: Unix time, stored before the call, and elapsed
      // nanoseconds, passed as an argument.
      sim->bsc.now_unix_us = sim_unix_us();
      return sim->bsc.read(offset, sim_elapsed_ns());
    case Block::None: stray(phys, false, 0); return 0;
  }
  return 0;
}

void sim_mmio_write(volatile uint32_t *reg, uint32_t value) {
  uint32_t offset = 0;
  uint64_t phys = sim_physical(reg, "write");
  switch (decode(phys, &offset)) {
    // A function-select word holds ten 3-bit fields, so the top two bits are dropped and read back
    // as 0.
    case Block::Gpio: sim->gpfsel[offset / 4] = value & 0x3FFFFFFF; break;
    case Block::Bsc1:
      sim->bsc.now_unix_us = sim_unix_us();
      sim->bsc.write(offset, value, sim_elapsed_ns());
      break;
    case Block::None: stray(phys, true, value); break;
  }
}
