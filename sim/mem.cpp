/*
 * Imitates /dev/mem with ordinary descriptors and reserved address space. Opening records a
 * descriptor in sim->mem_fds, mapping accepts just those descriptors and records each window in
 * sim->mappings, and sim_physical searches these windows to turn a register pointer back into a
 * physical address. A window therefore has to be mapped before its registers are used.
 */
#include "sim/mem.h"

#include "sim/state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint64_t PAGE_BYTES = 4096;

bool my_fd(int fd) { return std::find(sim->mem_fds.begin(), sim->mem_fds.end(), fd) != sim->mem_fds.end(); }

}  // namespace

bool sim_peripheral_range(uint64_t *base, uint64_t *length) {
  const auto &r = sim->world.soc_ranges;
  if (!sim->world.has_ranges || r.size() < 2) return false;
  // A zero second word is taken as the high half of a two-word address: {0x7E000000, 0,
  // 0xFE000000, 0x01800000} gives base 0xFE000000, as {0x7E000000, 0xFE000000, 0x01800000} does.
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

int sim_mem_open() {
  if (!sim->world.root || !sim->world.dev_mem) {
    errno = sim->world.root ? ENOENT : EACCES;
    return -1;
  }
  int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd >= 0) sim->mem_fds.push_back(fd);
  return fd;
}

void sim_mem_close(int fd) {
  auto it = std::find(sim->mem_fds.begin(), sim->mem_fds.end(), fd);
  if (it == sim->mem_fds.end()) return;
  sim->mem_fds.erase(it);
  close(fd);
}

void *sim_mem_map(int fd, size_t length, uint32_t base) {
  if (!my_fd(fd)) {
    errno = EBADF;
    return MAP_FAILED;
  }
  // mmap takes a page-aligned offset into /dev/mem and a length of at least
  // one byte.
  if (length == 0 || base % PAGE_BYTES != 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // A kernel with CONFIG_IO_STRICT_DEVMEM refuses pages a driver has
  // claimed; the pinctrl driver always claims the GPIO block.
  uint64_t range_base = 0, range_length = 0;
  if (sim->world.dev_mem_strict && sim_peripheral_range(&range_base, &range_length)) {
    uint64_t gpio = range_base + SIM_GPIO_OFFSET;
    // Half-open overlap test, in 64 bits so that base + length cannot wrap at 4 GB.
    if (uint64_t(base) < gpio + SIM_GPIO_BYTES && gpio < uint64_t(base) + length) {
      errno = EPERM;
      return MAP_FAILED;
    }
  }
  // PROT_NONE makes a plain dereference fault instead of quietly reading zeros.
  void *p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return MAP_FAILED;
  sim->mappings.push_back({reinterpret_cast<uintptr_t>(p), length, base});
  return p;
}

// Only the exact start of a window matches, and the recorded length is unmapped, whatever the
// caller passes.
void sim_mem_unmap(void *mapping, size_t) {
  auto &maps = sim->mappings;
  for (auto it = maps.begin(); it != maps.end(); ++it) {
    if (it->start == reinterpret_cast<uintptr_t>(mapping)) {
      munmap(mapping, it->length);
      maps.erase(it);
      return;
    }
  }
}

// All four bytes must fit: in a 4096-byte window offset 4092 passes and 4093 does not.
uint64_t sim_physical(volatile uint32_t *reg, const char *what) {
  uintptr_t p = reinterpret_cast<uintptr_t>(reg);
  for (const SimMapping &m : sim->mappings)
    if (p >= m.start && p + 4 <= m.start + m.length) return uint64_t(m.base) + (p - m.start);
  fflush(stdout);
  fprintf(stderr, "tarnlet-sim: register access outside the mapped window (%s at %p)\n", what,
          static_cast<void *>(const_cast<uint32_t *>(reg)));
  exit(3);
}
