// FNV-1a, 64 bits: the hash of a world's path (its private names), of a
// world file's text (whether the live state belongs to it) and of the live
// state's schedule (whether sleepers must wake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline uint64_t fnv1a(const char *p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; i++) {
    h ^= uint8_t(p[i]);
    h *= 0x100000001b3ull;
  }
  return h;
}

inline uint64_t fnv1a(const std::string &text) { return fnv1a(text.data(), text.size()); }
