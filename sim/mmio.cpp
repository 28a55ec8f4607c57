#include "sim/mmio.h"

#include "sim/mem.h"
#include "sim/state.h"

namespace {

constexpr uint32_t GPIO_OFFSET = 0x200000;
constexpr uint32_t BSC1_OFFSET = 0x804000;

// The world's peripheral range, by the same rule the tool reads it with.
bool peripheral_range(uint64_t *base, uint64_t *length) {
  const auto &r = sim->world.soc_ranges;
  if (!sim->world.has_ranges || r.size() < 2) return false;
  if (r[1] != 0) {
    if (r.size() < 3) return false;
    *base = r[1];
    *length = r[2];
  } else {
    if (r.size() < 4) return false;
    *base = r[2];
    *length = r[3];
  }
  return true;
}

enum class Block { None, Gpio, Bsc1 };

Block decode(uint64_t phys, uint32_t *offset) {
  uint64_t base = 0, length = 0;
  if (!peripheral_range(&base, &length) || phys < base || phys >= base + length || phys % 4 != 0) return Block::None;
  uint64_t off = phys - base;
  if (off >= GPIO_OFFSET && off < GPIO_OFFSET + 6 * 4) {
    *offset = uint32_t(off - GPIO_OFFSET);
    return Block::Gpio;
  }
  if (off >= BSC1_OFFSET && off < BSC1_OFFSET + 0x20) {
    *offset = uint32_t(off - BSC1_OFFSET);
    return Block::Bsc1;
  }
  return Block::None;
}

}  // namespace

uint32_t sim_mmio_read(volatile uint32_t *reg) {
  uint32_t offset = 0;
  switch (decode(sim_physical(reg, "read"), &offset)) {
    case Block::Gpio: return sim->gpfsel[offset / 4];
    case Block::Bsc1:
      sim->bsc.now_unix_us = sim_unix_us();
      return sim->bsc.read(offset, sim_elapsed_ns());
    case Block::None: return 0;
  }
  return 0;
}

void sim_mmio_write(volatile uint32_t *reg, uint32_t value) {
  uint32_t offset = 0;
  switch (decode(sim_physical(reg, "write"), &offset)) {
    case Block::Gpio: sim->gpfsel[offset / 4] = value & 0x3FFFFFFF; break;
    case Block::Bsc1:
      sim->bsc.now_unix_us = sim_unix_us();
      sim->bsc.write(offset, value, sim_elapsed_ns());
      break;
    case Block::None: break;
  }
}
