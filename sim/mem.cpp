#include "sim/mem.h"

#include "sim/state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int sim_mem_open() {
  if (!sim->world.root || !sim->world.dev_mem) return -1;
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
  if (length == 0 || std::find(sim->mem_fds.begin(), sim->mem_fds.end(), fd) == sim->mem_fds.end())
    return MAP_FAILED;
  void *p = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return MAP_FAILED;
  sim->mappings.push_back({reinterpret_cast<uintptr_t>(p), length, base});
  return p;
}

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

uint64_t sim_physical(volatile uint32_t *reg, const char *what) {
  uintptr_t p = reinterpret_cast<uintptr_t>(reg);
  for (const SimMapping &m : sim->mappings)
    if (p >= m.start && p + 4 <= m.start + m.length) return uint64_t(m.base) + (p - m.start);
  fflush(stdout);
  fprintf(stderr, "tarnlet-sim: register access outside the mapped window (%s at %p)\n", what,
          static_cast<void *>(const_cast<uint32_t *>(reg)));
  exit(3);
}
