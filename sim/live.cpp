#include "sim/live.h"

#include "sim/state.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <stdexcept>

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
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the header is shared between processes");

namespace {

// "TRNLSIM1": this header and this encoding; a change to either takes a new
// number, so that a live state left by an older simulator is not read.
constexpr uint64_t LIVE_MAGIC = 0x314d49534c4e5254ull;
constexpr size_t HEADER_BYTES = 4096;
constexpr size_t REGION_BYTES = size_t(16) << 20;
constexpr size_t FILE_BYTES = HEADER_BYTES + 2 * REGION_BYTES;

int flock_retry(int fd, int op) {
  int r;
  do r = flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

void write_all(int fd, const std::string &text) {
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("the trace log cannot be written: ") + strerror(errno));
    p += n;
    left -= size_t(n);
  }
}

// Opens a file of this world's that only this user may own; follows no link.
int open_private(const std::string &path, int flags, std::string *why) {
  int fd = open(path.c_str(), flags | O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = path + ": " + strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    *why = path + ": not a file of this user";
    close(fd);
    return -1;
  }
  return fd;
}

// ---- the encoding of the shared state ---------------------------------------

// Little-endian, as every host of the simulator is.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the encoding copies integers as they are in memory");

struct Out {
  std::string &s;
  void u8(unsigned v) { s.push_back(char(v & 0xFF)); }
  void u32(uint32_t v) { s.append(reinterpret_cast<const char *>(&v), 4); }
  void i64(int64_t v) { s.append(reinterpret_cast<const char *>(&v), 8); }
  void raw(const uint8_t *p, size_t n) { s.append(reinterpret_cast<const char *>(p), n); }
  void str(const std::string &t) {
    u32(uint32_t(t.size()));
    s += t;
  }
  template <class C>
  void seq(const C &c) {
    u32(uint32_t(c.size()));
    s.append(c.begin(), c.end());
  }
};

struct In {
  const std::string &s;
  size_t p = 0;
  void need(size_t n) {
    if (s.size() - p < n) throw std::runtime_error("the world's live state is damaged");
  }
  unsigned u8() {
    need(1);
    return uint8_t(s[p++]);
  }
  uint32_t u32() {
    uint32_t v = 0;
    raw(reinterpret_cast<uint8_t *>(&v), 4);
    return v;
  }
  int64_t i64() {
    int64_t v = 0;
    raw(reinterpret_cast<uint8_t *>(&v), 8);
    return v;
  }
  void raw(uint8_t *out, size_t n) {
    need(n);
    memcpy(out, s.data() + p, n);
    p += n;
  }
  std::string str() {
    uint32_t n = u32();
    need(n);
    std::string t = s.substr(p, n);
    p += n;
    return t;
  }
  template <class C>
  void seq(C &c) {
    uint32_t n = u32();
    need(n);
    c.assign(s.begin() + long(p), s.begin() + long(p + n));
    p += n;
  }
};

// The clock and the runs come first: their bytes are what the sleepers wait
// on (see sched_part).
void encode_schedule(Out &o, const SimState &s) {
  o.i64(s.clock_ns);
  o.u32(uint32_t(s.participants.size()));
  for (const Participant &p : s.participants) {
    o.i64(p.pid);
    o.u8(p.realtime);
    o.u8(p.sleeping);
    o.i64(p.wake_ns);
  }
}

void encode(Out &o, const SimState &s, size_t *sched_len) {
  encode_schedule(o, s);
  *sched_len = o.s.size();
  for (const Participant &p : s.participants) {
    o.i64(p.lock.index);
    o.i64(p.lock.t_us);
    o.i64(p.lock.tries);
    o.u8(p.lock.taken);
    o.i64(p.lock.taken_us);
    o.i64(p.lock.taken_at);
  }
  o.i64(s.unix_base_us);
  o.i64(s.mono_ref_ns);
  o.i64(s.trace_next);
  for (uint32_t g : s.gpfsel) o.u32(g);

  const Bsc &b = s.bsc;
  for (uint32_t r : {b.c, b.dlen, b.a, b.div, b.del, b.clkt, b.latched}) o.u32(r);
  o.seq(b.fifo);
  o.u8(b.active);
  o.u8(b.reading);
  o.u8(b.phase);
  o.i64(b.period_ns);
  o.i64(b.cursor_ns);
  o.u8(b.shifting);
  o.u8(b.shift_byte);
  o.u8(b.waiting);
  o.i64(b.event_ns);
  o.u32(b.end_flags);
  o.u32(b.remaining);
  o.u8(unsigned(b.outcome));
  o.u8(b.decided);
  o.u8(b.device.kind);
  o.u32(uint32_t(b.device.index));
  o.seq(b.sent);
  o.seq(b.rx);
  o.i64(int64_t(b.rx_next));
  o.u8(b.cut_after);
  const TransferEntry &e = b.entry;
  o.i64(e.index);
  o.u8(e.reading);
  o.i64(e.t_us);
  o.u32(e.addr);
  o.seq(e.bytes);
  o.u8(unsigned(e.result));
  o.u32(e.div);
  o.u32(e.clkt);
  o.u8(unsigned(e.gpio[0]));
  o.u8(unsigned(e.gpio[1]));
  o.i64(e.pid);

  const Rtc &r = s.world.rtc;
  o.raw(r.regs, sizeof r.regs);
  o.raw(r.sram, sizeof r.sram);
  o.i64(r.phase_us);
  o.u8(r.pointer);
  o.i64(r.last_us);
  o.u8(r.oscrun_clearing);
  o.i64(r.oscrun_clear_at);

  o.u32(uint32_t(s.world.boards.size()));
  for (const Board &bd : s.world.boards) {
    o.i64(bd.address);
    o.u8(bd.bootloader);
    o.raw(bd.regs, sizeof bd.regs);
    o.u32(uint32_t(bd.pages.size()));
    for (const auto &[k, v] : bd.pages) {
      o.str(k);
      o.str(v);
    }
    o.str(bd.pending.is_null() ? std::string() : bd.pending.dump());
    o.u8(bd.pointer);
    o.raw(bd.bl, sizeof bd.bl);
    o.i64(bd.guard_step);
    o.u8(bd.delay_s);
  }
}

// Returns the length of the schedule's part.
size_t decode(const std::string &blob, SimState &s) {
  In in{blob};
  s.clock_ns = in.i64();
  s.participants.resize(in.u32());
  for (Participant &p : s.participants) {
    p.pid = int(in.i64());
    p.realtime = in.u8();
    p.sleeping = in.u8();
    p.wake_ns = in.i64();
  }
  size_t sched_len = in.p;
  for (Participant &p : s.participants) {
    p.lock.index = in.i64();
    p.lock.t_us = in.i64();
    p.lock.tries = in.i64();
    p.lock.taken = in.u8();
    p.lock.taken_us = in.i64();
    p.lock.taken_at = in.i64();
  }
  s.unix_base_us = in.i64();
  s.mono_ref_ns = in.i64();
  s.trace_next = in.i64();
  for (uint32_t &g : s.gpfsel) g = in.u32();

  Bsc &b = s.bsc;
  for (uint32_t *r : {&b.c, &b.dlen, &b.a, &b.div, &b.del, &b.clkt, &b.latched}) *r = in.u32();
  in.seq(b.fifo);
  b.active = in.u8();
  b.reading = in.u8();
  b.phase = Bsc::Phase(in.u8());
  b.period_ns = in.i64();
  b.cursor_ns = in.i64();
  b.shifting = in.u8();
  b.shift_byte = uint8_t(in.u8());
  b.waiting = in.u8();
  b.event_ns = in.i64();
  b.end_flags = in.u32();
  b.remaining = in.u32();
  b.outcome = Outcome(in.u8());
  b.decided = in.u8();
  b.device.kind = Device::Kind(in.u8());
  b.device.index = int(in.u32());
  in.seq(b.sent);
  in.seq(b.rx);
  b.rx_next = size_t(in.i64());
  b.cut_after = in.u8();
  TransferEntry &e = b.entry;
  e.index = in.i64();
  e.reading = in.u8();
  e.t_us = in.i64();
  e.addr = in.u32();
  in.seq(e.bytes);
  e.result = Outcome(in.u8());
  e.div = in.u32();
  e.clkt = in.u32();
  e.gpio[0] = int(in.u8());
  e.gpio[1] = int(in.u8());
  e.pid = int(in.i64());

  Rtc &r = s.world.rtc;
  in.raw(r.regs, sizeof r.regs);
  in.raw(r.sram, sizeof r.sram);
  r.phase_us = in.i64();
  r.pointer = uint8_t(in.u8());
  r.last_us = in.i64();
  r.oscrun_clearing = in.u8();
  r.oscrun_clear_at = in.i64();

  s.world.boards.resize(in.u32());
  for (Board &bd : s.world.boards) {
    bd.address = int(in.i64());
    bd.bootloader = in.u8();
    in.raw(bd.regs, sizeof bd.regs);
    bd.pages.clear();
    for (uint32_t n = in.u32(); n > 0; n--) {
      std::string k = in.str();
      bd.pages[k] = in.str();
    }
    std::string pending = in.str();
    bd.pending = pending.empty() ? nlohmann::json() : nlohmann::json::parse(pending);
    bd.pointer = uint8_t(in.u8());
    in.raw(bd.bl, sizeof bd.bl);
    bd.guard_step = int(in.i64());
    bd.delay_s = uint8_t(in.u8());
  }
  return sched_len;
}

uint64_t sched_hash(const std::string &blob, size_t len) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < len && i < blob.size(); i++) {
    h ^= uint8_t(blob[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}


void store(LiveLink &l, const std::string &blob) {
  if (blob.size() > REGION_BYTES) throw std::runtime_error("the world's live state outgrew its file");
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
  write_all(l.trace_fd, *l.pending);
  l.pending->clear();
}

long futex(std::atomic<uint32_t> *word, int op, uint32_t value, const timespec *timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

uint64_t live_hash(const std::string &text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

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
    throw std::runtime_error(std::string("the trace log cannot be emptied: ") + strerror(errno));
  if (s.world.has_trace)
    for (const nlohmann::json &e : s.world.trace) s.trace_out += trace_line(s.trace_next++, e);
  live_push(l, s);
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

void live_pull(LiveLink &l, SimState &s) {
  uint32_t gen = l.header->gen.load(std::memory_order_acquire);
  if (gen == l.gen_seen || gen == 0) return;
  unsigned region = gen & 1;
  l.blob.assign(l.regions + region * REGION_BYTES, l.header->size[region]);
  size_t sched_len = decode(l.blob, s);
  l.gen_seen = gen;
  l.sched_seen = sched_hash(l.blob, sched_len);
}

void live_push(LiveLink &l, SimState &s) {
  if (s.trace_out.size() >= 65536) flush_trace(l);
  l.scratch.clear();
  Out o{l.scratch};
  size_t sched_len = 0;
  encode(o, s, &sched_len);
  if (l.scratch != l.blob || l.gen_seen == 0) {
    store(l, l.scratch);
    l.blob.swap(l.scratch);
  }
  uint64_t sched = sched_hash(l.blob, sched_len);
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
