// Runs the real platform's register accessors on a word of memory and says
// which barrier this CPU got: the cross builds run it under qemu with a
// chosen CPU model.
#include "platform/platform.h"
#include "platform/platform_real.h"

#include <cstdio>

int main() {
  platform_process_init();
  volatile uint32_t word = 0;
  platform_mmio_write32(&word, 0x5a);
  printf("%s %x\n", platform_barrier_name(), unsigned(platform_mmio_read32(&word)));
  return 0;
}
