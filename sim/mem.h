// /dev/mem on the simulated Pi: its descriptors and the windows mapped
// through them. A window is address space only: every access to it goes
// through platform_mmio_* and sim/mmio.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// The blocks the model has, from the start of the peripheral range.
constexpr uint64_t SIM_GPIO_OFFSET = 0x200000;
constexpr uint64_t SIM_GPIO_BYTES = 0xB4;  // the GPIO registers, 0x00 to 0xB0
constexpr uint64_t SIM_BSC1_OFFSET = 0x804000;

// The world's peripheral range, by the same rule the tool reads it with;
// false when the world's ranges give none.
bool sim_peripheral_range(uint64_t *base, uint64_t *length);

// These fail as the real calls do, with errno set: open with EACCES when
// not root, ENOENT when there is no /dev/mem; map with EBADF for a
// descriptor not from sim_mem_open, EINVAL for an empty or unaligned
// window, EPERM for one that covers the GPIO block under dev_mem_strict.
int sim_mem_open();
void sim_mem_close(int fd);
// MAP_FAILED on failure.
void *sim_mem_map(int fd, size_t length, uint32_t base);
void sim_mem_unmap(void *mapping, size_t length);

// The physical address of a mapped register. Exits with status 3 when
// `reg` lies outside every live window, as that would be a wild access on
// a real Pi.
uint64_t sim_physical(volatile uint32_t *reg, const char *what);
