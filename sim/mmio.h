// The registers behind the mapped windows: physical addresses decoded to
// the GPIO function select and BSC1. Called inside a SimAccess.
#pragma once

#include <cstdint>

// An access to no register the model has is recorded as a "stray" trace
// entry and raises SimState::stray_seen; a stray read gives 0.
uint32_t sim_mmio_read(volatile uint32_t *reg);
void sim_mmio_write(volatile uint32_t *reg, uint32_t value);
