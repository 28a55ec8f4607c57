/*
 * Turns the shared state into a flat byte string and back. The same field walk, live_fields, runs
 * over either of two visitors: Out appends each value and In reads it at a moving position, so
 * order and widths agree without being described in the bytes. Strings, vectors and maps carry a
 * 32-bit length or count first. A failed read is remembered in In::ok, which live_decode returns
 * once the walk is over.
 */
#include "sim/live_codec.h"

#include "sim/live_fields.h"

#include <cstring>

namespace {

// Little-endian, as every host of the simulator is.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the encoding copies integers as they are in memory");

struct Out {
  std::string &s;
  size_t sched_len = 0;

  template <class W, class T>
  void word(const T &v) {
    // The cast fixes the stored width, so a bool or enum sent through u8 takes one byte whatever
    // its size in memory.
    W w = W(v);
    s.append(reinterpret_cast<const char *>(&w), sizeof w);
  }
  template <class T> void i64(const T &v) { word<int64_t>(v); }
  template <class T> void u32(const T &v) { word<uint32_t>(v); }
  template <class T> void u8(const T &v) { word<uint8_t>(v); }
  void bytes(const uint8_t *p, size_t n) { s.append(reinterpret_cast<const char *>(p), n); }
  template <class C>
  void seq(const C &c) {
    u32(c.size());
    s.append(c.begin(), c.end());
  }
  void text(const std::string &t) { seq(t); }
  template <class T> void count(const std::vector<T> &v) { u32(v.size()); }
  void pages(const std::map<std::string, std::string> &m) {
    u32(m.size());
    for (const auto &[k, v] : m) {
      text(k);
      text(v);
    }
  }
  // No JSON value dumps to empty text, so length 0 can stand for null.
  void json(const nlohmann::json &j) { text(j.is_null() ? std::string() : j.dump()); }
  // An offset from the start of the string: it is the schedule's length only if encoding began on
  // an empty one, as in live_push.
  void schedule_end() { sched_len = s.size(); }
};

struct In {
  const std::string &s;
  size_t p = 0;
  size_t sched_len = 0;
  bool ok = true;

  // Whether n more bytes are there; a short state reads as zeros from then on.
  bool need(size_t n) {
    // p never passes s.size(), so the subtraction cannot wrap.
    if (ok && s.size() - p >= n) return true;
    ok = false;
    return false;
  }
  template <class W, class T>
  void word(T &v) {
    W w = 0;
    if (need(sizeof w)) {
      memcpy(&w, s.data() + p, sizeof w);
      p += sizeof w;
    }
    v = T(w);
  }
  template <class T> void i64(T &v) { word<int64_t>(v); }
  template <class T> void u32(T &v) { word<uint32_t>(v); }
  template <class T> void u8(T &v) { word<uint8_t>(v); }
  void bytes(uint8_t *out, size_t n) {
    if (!need(n)) return;
    memcpy(out, s.data() + p, n);
    p += n;
  }
  template <class C>
  void seq(C &c) {
    uint32_t n = 0;
    u32(n);
    c.clear();
    if (!need(n)) return;
    c.assign(s.begin() + long(p), s.begin() + long(p + n));
    p += n;
  }
  void text(std::string &t) { seq(t); }
  template <class T>
  void count(std::vector<T> &v) {
    uint32_t n = 0;
    u32(n);
    // Every entry takes at least a byte: a count beyond the bytes left is damage.
    if (n > s.size() - p) {
      ok = false;
      // Keeps the resize below from allocating for a damaged count, which could be near 2^32.
      n = 0;
    }
    v.resize(n);
  }
  void pages(std::map<std::string, std::string> &m) {
    uint32_t n = 0;
    u32(n);
    m.clear();
    for (; n > 0 && ok; n--) {
      std::string k, v;
      text(k);
      text(v);
      m[k] = v;
    }
  }
  void json(nlohmann::json &j) {
    std::string t;
    text(t);
    // The false argument makes bad text give a discarded value instead of an exception.
    j = t.empty() ? nlohmann::json() : nlohmann::json::parse(t, nullptr, false);
    if (j.is_discarded()) {
      ok = false;
      j = nullptr;
    }
  }
  void schedule_end() { sched_len = p; }
};

}  // namespace

size_t live_encode(const SimState &s, std::string &out) {
  Out o{out};
  live_fields(o, const_cast<SimState &>(s));  // Out only reads
  return o.sched_len;
}

bool live_decode(const std::string &blob, SimState &s, size_t *sched_len) {
  In in{blob};
  live_fields(in, s);
  *sched_len = in.sched_len;
  return in.ok;
}
