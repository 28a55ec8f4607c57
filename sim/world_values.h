// Reading the world file's values: each checked for its type and range,
// a failure thrown as WorldError naming where in the world it is.
#pragma once

#include "sim/world.h"

#include <string>
#include <vector>

const nlohmann::json *member(const nlohmann::json &obj, const char *key);
[[noreturn]] void bad_value(const std::string &where, const std::string &what);
long long get_int(const nlohmann::json &v, const std::string &where, long long lo, long long hi);
bool get_bool(const nlohmann::json &v, const std::string &where);
std::string get_string(const nlohmann::json &v, const std::string &where);
// A plain name of a file in the world's folder.
std::string get_file_name(const nlohmann::json &v, const std::string &where);
const nlohmann::json &get_object(const nlohmann::json &v, const std::string &where);
const nlohmann::json &get_array(const nlohmann::json &v, const std::string &where);
// A byte array of at most `max` entries into `out`; entries not given keep
// their values.
void get_bytes(const nlohmann::json &v, const std::string &where, uint8_t *out, size_t max);
std::vector<uint8_t> get_byte_list(const nlohmann::json &v, const std::string &where);
// Whether `s` is exactly `n` lowercase hex digits.
bool lower_hex(const std::string &s, size_t n);
