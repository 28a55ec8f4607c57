/*
 * Feeds each libFuzzer input to fuzz_world_input as a world file, ignoring its result.
 */
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_world_input(data, size);
  return 0;
}
