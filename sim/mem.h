// /dev/mem on the simulated Pi: its descriptors and the windows mapped
// through them. A window is address space only: every access to it goes
// through platform_mmio_* and sim/mmio.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

int sim_mem_open();
void sim_mem_close(int fd);
// MAP_FAILED on failure.
void *sim_mem_map(int fd, size_t length, uint32_t base);
void sim_mem_unmap(void *mapping, size_t length);

// The physical address of a mapped register. Exits with status 3 when
// `reg` lies outside every live window, as that would be a wild access on
// a real Pi.
uint64_t sim_physical(volatile uint32_t *reg, const char *what);
