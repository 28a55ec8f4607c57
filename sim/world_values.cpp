/*
 * Checks single JSON values for the world reader and converts them to C++ types. The typed getters
 * build on each other, and each failure ends in bad_value, which throws, so a returned value has
 * passed its checks. Callers pass the value's path along for the message.
 */
#include "sim/world_values.h"

using nlohmann::json;

void bad_value(const std::string &where, const std::string &what) {
  throw WorldError(where + " " + what);
}

// Returns a pointer into `obj`, valid only while that object lives unchanged; a null value is
// still found.
const json *member(const json &obj, const char *key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

long long get_int(const json &v, const std::string &where, long long lo, long long hi) {
  if (!v.is_number_integer()) bad_value(where, "must be an integer");
  long long x;
  if (v.is_number_unsigned()) {
    unsigned long long u = v.get<unsigned long long>();
    // Compared unsigned, before the cast: for -1 to 255, 18446744073709551615 would otherwise
    // become -1 and pass. Needs hi to be at least 0.
    if (u > (unsigned long long)hi) bad_value(where, "is out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    x = (long long)u;
  } else {
    x = v.get<long long>();
  }
  if (x < lo || x > hi) bad_value(where, "is out of range " + std::to_string(lo) + " to " + std::to_string(hi));
  return x;
}

bool get_bool(const json &v, const std::string &where) {
  if (!v.is_boolean()) bad_value(where, "must be true or false");
  return v.get<bool>();
}

std::string get_string(const json &v, const std::string &where) {
  if (!v.is_string()) bad_value(where, "must be a string");
  return v.get<std::string>();
}

std::string get_file_name(const json &v, const std::string &where) {
  std::string name = get_string(v, where);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    bad_value(where, "must name a file in the world's folder");
  return name;
}

const json &get_object(const json &v, const std::string &where) {
  if (!v.is_object()) bad_value(where, "must be an object");
  return v;
}

const json &get_array(const json &v, const std::string &where) {
  if (!v.is_array()) bad_value(where, "must be an array");
  return v;
}

void get_bytes(const json &v, const std::string &where, uint8_t *out, size_t max) {
  get_array(v, where);
  // Checked before anything is written, so `out` needs room for `max` bytes only. A bad entry
  // later throws with the earlier ones already stored.
  if (v.size() > max) bad_value(where, "has " + std::to_string(v.size()) + " entries, at most " + std::to_string(max) + " allowed");
  for (size_t i = 0; i < v.size(); i++)
    out[i] = uint8_t(get_int(v[i], where + "[" + std::to_string(i) + "]", 0, 255));
}

std::vector<uint8_t> get_byte_list(const json &v, const std::string &where) {
  get_array(v, where);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < v.size(); i++)
    out.push_back(uint8_t(get_int(v[i], where + "[" + std::to_string(i) + "]", 0, 255)));
  return out;
}

bool lower_hex(const std::string &s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
