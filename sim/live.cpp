#include "sim/live.h"

#include "sim/fail.h"
#include "sim/files.h"
#include "sim/fnv.h"
#include "sim/live_codec.h"
#include "sim/state.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <ctime>

// The first page of the state file. Only the two futex counters are touched
// without the file's lock.
struct LiveHeader {
  uint64_t magic;
  uint64_t file_hash;
  std::atomic<uint32_t> gen;  // stores so far (0: none); its low bit names the current region
  uint32_t size[2];
  std::atomic<uint32_t> wake_word;  // bumped when the clock or the runs change
  std::atomic<uint32_t> waiting;    // runs in a futex wait on wake_word
  std::atomic<uint32_t> knocking;   // runs waiting for the lock to join
  // The world file's absolute path, of which the file's name is the hash;
  // empty when it does not fit. For the runs that sweep up a live state
  // left behind (live_sweep).
  char world[3072];
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the header is shared between processes");
static_assert(sizeof(LiveHeader) <= 4096, "the header is the file's first page");

namespace {

// "TRNLSIM2": this header and this encoding; a change to either takes a new
// number, so that a live state left by an older simulator is not read.
constexpr uint64_t LIVE_MAGIC = 0x324d49534c4e5254ull;
constexpr size_t HEADER_BYTES = 4096;
constexpr size_t REGION_BYTES = size_t(16) << 20;
constexpr size_t FILE_BYTES = HEADER_BYTES + 2 * REGION_BYTES;

int flock_retry(int fd, int op) {
  int r;
  do r = flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

void store(LiveLink &l, const std::string &blob) {
  if (blob.size() > REGION_BYTES) sim_fail("the world's live state outgrew its file");
  uint32_t next = l.header->gen.load() + 1;
  if (next == 0) next = 2;  // 0 means no state; 2 keeps the region's parity
  memcpy(l.regions + (next & 1) * REGION_BYTES, blob.data(), blob.size());
  l.header->size[next & 1] = uint32_t(blob.size());
  l.header->gen.store(next, std::memory_order_release);
  l.gen_seen = next;
}

// The runs read the log only with the lock held: this run's lines reach it
// before the lock goes, or when many wait.
void flush_trace(LiveLink &l) {
  if (!l.pending || l.pending->empty()) return;
  if (!write_all(l.trace_fd, l.pending->data(), l.pending->size()))
    sim_fail(std::string("the trace log cannot be written: ") + strerror(errno));
  l.pending->clear();
}

long futex(std::atomic<uint32_t> *word, int op, uint32_t value, const timespec *timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

bool live_open(LiveLink &l, const std::string &path, const std::string &trace_path, std::string *why) {
  l.path = path;
  l.trace_path = trace_path;
  // The last run of a live state removes the file under its lock: a lock
  // taken on a file no longer at the path is let go and taken again.
  for (;;) {
    l.fd = open_private(path, 0, why);
    if (l.fd < 0) return false;
    struct stat held {}, named {};
    if (fstat(l.fd, &held) != 0 || (size_t(held.st_size) < FILE_BYTES && ftruncate(l.fd, off_t(FILE_BYTES)) != 0)) {
      *why = path + ": " + strerror(errno);
      live_close(l);
      return false;
    }
    void *p = mmap(nullptr, FILE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, l.fd, 0);
    if (p == MAP_FAILED) {
      *why = path + ": " + strerror(errno);
      live_close(l);
      return false;
    }
    l.header = static_cast<LiveHeader *>(p);
    l.regions = static_cast<char *>(p) + HEADER_BYTES;
    // A run alone on the world keeps the lock between its accesses until
    // another knocks.
    l.header->knocking.fetch_add(1);
    flock_retry(l.fd, LOCK_EX);
    l.header->knocking.fetch_sub(1);
    l.locked = true;
    if (fstat(l.fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      break;
    live_close(l);
  }
  l.trace_fd = open_private(trace_path, O_APPEND, why);
  if (l.trace_fd < 0) {
    live_close(l);
    return false;
  }
  return true;
}

bool live_exists(const LiveLink &l, uint64_t *file_hash) {
  if (l.header->magic != LIVE_MAGIC || l.header->gen.load() == 0) return false;
  *file_hash = l.header->file_hash;
  return true;
}

void live_set_file_hash(LiveLink &l, uint64_t file_hash) { l.header->file_hash = file_hash; }

void live_create(LiveLink &l, SimState &s) {
  LiveHeader *h = l.header;
  h->magic = 0;
  h->gen.store(0);
  h->size[0] = h->size[1] = 0;
  h->wake_word.store(0);
  h->waiting.store(0);
  l.gen_seen = 0;
  l.blob.clear();
  if (ftruncate(l.trace_fd, 0) != 0)
    sim_fail(std::string("the trace log cannot be emptied: ") + strerror(errno));
  if (s.world.has_trace)
    for (const nlohmann::json &e : s.world.trace) s.trace_out += trace_line(s.trace_next++, e);
  live_push(l, s);
  memset(h->world, 0, sizeof h->world);
  if (l.world.size() < sizeof h->world) memcpy(h->world, l.world.data(), l.world.size());
  h->magic = LIVE_MAGIC;
}

void live_remove(LiveLink &l) {
  if (l.pending) l.pending->clear();
  if (l.fd >= 0) {
    unlink(l.trace_path.c_str());
    unlink(l.path.c_str());
  }
  live_close(l);
}

void live_close(LiveLink &l) {
  if (l.trace_fd >= 0 && l.header) flush_trace(l);
  if (l.header) munmap(l.header, FILE_BYTES);
  l.header = nullptr;
  l.regions = nullptr;
  if (l.trace_fd >= 0) close(l.trace_fd);
  l.trace_fd = -1;
  if (l.fd >= 0) close(l.fd);  // lets go of the lock and of the mark of life
  l.fd = -1;
  l.locked = false;
}

void live_lock(LiveLink &l) {
  flock_retry(l.fd, LOCK_EX);
  l.locked = true;
}

void live_unlock(LiveLink &l) {
  flush_trace(l);
  l.locked = false;
  flock_retry(l.fd, LOCK_UN);
}

void live_release(LiveLink &l, SimState &s, bool publish) {
  bool alone = s.participants.size() == 1 && s.participants[0].pid == s.pid;
  if (!alone || l.header->knocking.load() != 0) {
    live_push(l, s);
    live_unlock(l);
  } else if (publish) {
    live_push(l, s);
    flush_trace(l);
  }
}

bool live_try_pull(LiveLink &l, SimState &s) {
  uint32_t gen = l.header->gen.load(std::memory_order_acquire);
  if (gen == l.gen_seen || gen == 0) return true;
  unsigned region = gen & 1;
  l.blob.assign(l.regions + region * REGION_BYTES, std::min<size_t>(l.header->size[region], REGION_BYTES));
  size_t sched_len = 0;
  if (!live_decode(l.blob, s, &sched_len)) return false;
  l.gen_seen = gen;
  l.sched_seen = fnv1a(l.blob.data(), sched_len);
  return true;
}

void live_pull(LiveLink &l, SimState &s) {
  if (!live_try_pull(l, s)) sim_fail("the world's live state is damaged");
}

void live_push(LiveLink &l, SimState &s) {
  if (s.trace_out.size() >= 65536) flush_trace(l);
  l.scratch.clear();
  size_t sched_len = live_encode(s, l.scratch);
  if (l.scratch != l.blob || l.gen_seen == 0) {
    store(l, l.scratch);
    l.blob.swap(l.scratch);
  }
  uint64_t sched = fnv1a(l.blob.data(), std::min(sched_len, l.blob.size()));
  if (sched != l.sched_seen) {
    l.sched_seen = sched;
    l.header->wake_word.fetch_add(1);
    if (l.header->waiting.load() > 0) futex(&l.header->wake_word, FUTEX_WAKE, INT_MAX, nullptr);
  }
}

bool live_wait(LiveLink &l, SimState &s, long timeout_us) {
  live_push(l, s);
  uint32_t seen = l.header->wake_word.load();
  l.header->waiting.fetch_add(1);
  live_unlock(l);
  timespec timeout{timeout_us / 1000000, (timeout_us % 1000000) * 1000};
  long r = futex(&l.header->wake_word, FUTEX_WAIT, seen, &timeout);
  bool timed_out = r != 0 && errno == ETIMEDOUT;
  l.header->waiting.fetch_sub(1);
  live_lock(l);
  live_pull(l, s);
  return !timed_out;
}

void live_mark_alive(LiveLink &l, int pid) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pid;
  fl.l_len = 1;
  fcntl(l.fd, F_SETLK, &fl);
}

bool live_alive(LiveLink &l, int pid) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = pid;
  fl.l_len = 1;
  if (fcntl(l.fd, F_GETLK, &fl) != 0) return true;  // cannot tell: keep it
  return fl.l_type != F_UNLCK;
}

std::string live_trace_log(LiveLink &l) {
  flush_trace(l);
  std::string text;
  char buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = pread(l.trace_fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
    at += n;
  }
  return text;
}

namespace {

// Whether the state file at `path` (open as `fd`, its flock held) is left
// behind: no run holds a mark of life on it, and it holds no live state or
// one whose world file is gone. `gone` tells which.
bool left_behind(int fd, const std::string &path, uint64_t name_hash, std::string *gone) {
  struct stat held {}, named {};
  if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid() ||
      size_t(held.st_size) < HEADER_BYTES || stat(path.c_str(), &named) != 0 ||
      held.st_ino != named.st_ino || held.st_dev != named.st_dev)
    return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type != F_UNLCK) return false;  // a run is live on it
  void *p = mmap(nullptr, HEADER_BYTES, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  const LiveHeader *h = static_cast<const LiveHeader *>(p);
  bool stale = false;
  if (h->magic == 0 || (h->magic == LIVE_MAGIC && h->gen.load() == 0)) {
    stale = true;  // no state a run would take up
  } else if (h->magic == LIVE_MAGIC) {  // not another simulator's, whose world it cannot tell
    std::string world(h->world, strnlen(h->world, sizeof h->world));
    struct stat st {};
    if (!world.empty() && fnv1a(world) == name_hash && stat(world.c_str(), &st) != 0 &&
        (errno == ENOENT || errno == ENOTDIR)) {
      stale = true;
      *gone = world;
    }
  }
  munmap(p, HEADER_BYTES);
  return stale;
}

}  // namespace

std::vector<std::string> live_sweep(const std::string &own_path) {
  std::vector<std::string> gone_worlds;
  size_t slash = own_path.rfind('/');
  std::string dir = slash == std::string::npos ? "./" : own_path.substr(0, slash + 1);
  DIR *d = opendir(dir.c_str());
  if (!d) return gone_worlds;
  const std::string prefix = "tarnlet-sim-", suffix = ".live";
  std::vector<std::string> names;
  while (const dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() == prefix.size() + 16 + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  closedir(d);
  for (const std::string &name : names) {
    std::string path = dir + name;
    if (path == own_path) continue;
    std::string hex = name.substr(prefix.size(), 16);
    char *end = nullptr;
    uint64_t hash = strtoull(hex.c_str(), &end, 16);
    if (*end) continue;
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // Held: a run is at work on it (or alone on its world between accesses).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    std::string gone;
    if (left_behind(fd, path, hash, &gone)) {
      unlink((path.substr(0, path.size() - suffix.size()) + ".trace").c_str());
      unlink(path.c_str());
      if (!gone.empty()) gone_worlds.push_back(gone);
    }
    close(fd);  // a run waiting for its lock finds the file gone and opens anew
  }
  return gone_worlds;
}
