// What one board transaction costs on top of its pauses: the bus lock
// (named semaphore and companion lock file), the device-tree read, and the
// unmap and map of the GPIO and BSC1 pages, all through the real platform's
// system calls. The device is replaced by a ranges file and a regular file
// of the peripheral range's 16 MiB in a scratch folder; the semaphore gets a
// name of this process's own.
//
// A mapping of /dev/mem builds all its page tables when it is made; one of a
// regular file does so only as pages are touched. The *_eager variants map
// the stand-in with MAP_POPULATE to pay what /dev/mem makes a transaction
// pay: for the two pages the tool maps, and for the whole range, beside
// them.
#include "bus/bus.h"
#include "bus/peripheral_window.h"
#include "bus/run_state.h"
#include "platform/platform.h"
#include "platform/platform_real.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint32_t WINDOW_LENGTH = 0x01000000;

std::string scratch;
std::string ranges_path, mem_path, lock_dir, sem_prefix;

bool write_all(const std::string &path, const void *data, size_t n) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, data, n) == ssize_t(n);
  return close(fd) == 0 && ok;
}

// A Pi 4 style ranges entry (two-word parent address) whose base is 0, so
// that the window is the whole substitute file.
bool make_world() {
  char pattern[] = "/tmp/tarnlet-frame-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  scratch = pattern;
  ranges_path = scratch + "/ranges";
  mem_path = scratch + "/mem";
  lock_dir = scratch + "/";
  sem_prefix = "/tarnlet-frame-bench-" + std::to_string(getpid()) + "-";
  const uint8_t ranges[16] = {0x7e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
  if (!write_all(ranges_path, ranges, sizeof ranges)) return false;
  int fd = open(mem_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, WINDOW_LENGTH) != 0) return false;
  close(fd);
  real_platform_paths.ranges = ranges_path.c_str();
  real_platform_paths.mem = mem_path.c_str();
  real_platform_paths.lock_dir = lock_dir.c_str();
  real_platform_paths.sem_prefix = sem_prefix.c_str();
  // No kernel driver on BSC1 here, whatever the machine's sysfs holds.
  real_platform_paths.platform_devices = lock_dir.c_str();
  return true;
}

void remove_world() {
  sem_unlink((sem_prefix + BUS_LOCK_NAME).c_str());
  unlink((lock_dir + BUS_LOCK_NAME + ".lock").c_str());
  unlink(ranges_path.c_str());
  unlink(mem_path.c_str());
  rmdir(scratch.c_str());
}

const BusProfile BOARD = {0x40, 400000, 5000};

// Everything a board transaction does besides its transfers and pauses.
void transaction_frame(benchmark::State &state) {
  if (platform_geteuid() != 0) {
    state.SkipWithError("the window is mapped only as root");
    return;
  }
  for (auto _ : state) {
    if (failed(bus_lock_acquire(BUS_LOCK_ATTEMPTS)) || failed(bus_begin(BOARD))) {
      state.SkipWithError("the frame failed");
      break;
    }
    bus_lock_release();
  }
  peripheral_window_close();
  run_state_reset();
}

// Its parts, to see where the time goes.
void semaphore_cycle(benchmark::State &state) {
  for (auto _ : state) {
    PlatformSem *sem = platform_sem_open(BUS_LOCK_NAME);
    if (!sem) sem = platform_sem_create(BUS_LOCK_NAME, 0644, 1);
    if (!sem || !platform_sem_trywait(sem)) {
      state.SkipWithError("no semaphore");
      break;
    }
    platform_sem_post(sem);
    platform_sem_close(sem);
  }
}

// The tool opens the lock file once; each transaction locks and unlocks it.
void lock_file_cycle(benchmark::State &state) {
  int error = 0;
  int fd = platform_lockfile_open(BUS_LOCK_NAME, 0660, -1, &error);
  for (auto _ : state) {
    if (fd < 0 || !platform_lockfile_lock(fd, true)) {
      state.SkipWithError("no lock file");
      break;
    }
    platform_lockfile_unlock(fd);
  }
  if (fd >= 0) platform_lockfile_close(fd);
}

void ranges_read(benchmark::State &state) {
  for (auto _ : state) {
    PlatformFile *f = platform_ranges_open();
    uint8_t words[16];
    if (!f || platform_file_read_at(f, 0, words, 16) != 16) {
      state.SkipWithError("no ranges file");
      break;
    }
    benchmark::DoNotOptimize(words);
    platform_file_close(f);
  }
}

void window_map_unmap(benchmark::State &state) {
  for (auto _ : state) {
    int fd = platform_mem_open();
    void *m = fd >= 0 ? platform_mem_map(fd, WINDOW_LENGTH, 0) : PLATFORM_MAP_FAILED;
    if (fd >= 0) platform_mem_close(fd);
    if (m == PLATFORM_MAP_FAILED) {
      state.SkipWithError("no window");
      break;
    }
    // One register of each block touched, as bus_begin does.
    static_cast<volatile uint32_t *>(m)[0x200000 / 4] = 0;
    static_cast<volatile uint32_t *>(m)[0x804000 / 4] = 0;
    platform_mem_unmap(m, WINDOW_LENGTH);
  }
}

// The frame with its pages populated at the mapping, as on /dev/mem.
void transaction_frame_eager(benchmark::State &state) {
  real_platform_paths.mem_map_flags = MAP_POPULATE;
  transaction_frame(state);
  real_platform_paths.mem_map_flags = 0;
}

// Populated mappings of the stand-in, each touched once where the GPIO and
// BSC1 registers are, and unmapped: the whole range in one, or one page of
// `length` bytes for each block.
void map_populated(benchmark::State &state, size_t length, bool whole) {
  real_platform_paths.mem_map_flags = MAP_POPULATE;
  const uint32_t blocks[2] = {0x200000, 0x804000};
  for (auto _ : state) {
    int fd = platform_mem_open();
    void *maps[2] = {PLATFORM_MAP_FAILED, PLATFORM_MAP_FAILED};
    if (fd >= 0) {
      maps[0] = platform_mem_map(fd, length, whole ? 0 : blocks[0]);
      maps[1] = whole ? nullptr : platform_mem_map(fd, length, blocks[1]);
      platform_mem_close(fd);
    }
    if (maps[0] == PLATFORM_MAP_FAILED || maps[1] == PLATFORM_MAP_FAILED) {
      state.SkipWithError("no window");
      break;
    }
    for (int i = 0; i < 2; i++) {
      char *at = static_cast<char *>(whole ? maps[0] : maps[i]) + (whole ? blocks[i] : 0);
      *reinterpret_cast<volatile uint32_t *>(at) = 0;
    }
    for (void *m : maps)
      if (m) platform_mem_unmap(m, length);
  }
  real_platform_paths.mem_map_flags = 0;
}

// The whole 16 MiB range mapped for every transaction: what mapping only
// the two pages saves.
void whole_range_map_unmap_eager(benchmark::State &state) { map_populated(state, WINDOW_LENGTH, true); }
// The two 4 KiB pages the tool maps (GPIO's and BSC1's).
void two_pages_map_unmap_eager(benchmark::State &state) { map_populated(state, 0x1000, false); }

BENCHMARK(transaction_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(transaction_frame_eager)->Unit(benchmark::kMicrosecond);
BENCHMARK(whole_range_map_unmap_eager)->Unit(benchmark::kMicrosecond);
BENCHMARK(two_pages_map_unmap_eager)->Unit(benchmark::kMicrosecond);
BENCHMARK(semaphore_cycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(lock_file_cycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(ranges_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(window_map_unmap)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!make_world()) {
    fprintf(stderr, "tarnlet_frame_bench: cannot make the scratch folder\n");
    return 1;
  }
  platform_process_init();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_world();
  return 0;
}
