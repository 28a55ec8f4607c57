#include "cli/nut_config.h"

#include "cli/schedule_settings.h"
#include "rtc/chip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

const char *nut_config_path = TARNLET_NUT_CONFIG_FILE;

void nut_config_reset() { nut_config_path = TARNLET_NUT_CONFIG_FILE; }

namespace {

enum class Unit { Volts, Seconds, Address };

struct Setting {
  const char *name;
  int NutConfig::*field;
  Unit unit;
  int min;  // centivolts, seconds or an address
  int max;
};

// The battery's limits are the charger's range; 33 V is the solar reading at
// the top of the board's 10-bit converter. A power cut sooner than 10 s after
// the request could come before the halt has finished. The address is the
// board's 7-bit bus address in hexadecimal, as -i2c_addr takes it; the RTC's
// 0x6F is not one.
constexpr Setting SETTINGS[] = {
    {"low_battery_volts", &NutConfig::low_battery_cv, Unit::Volts, 1, 3000},
    {"battery_wake_volts", &NutConfig::battery_wake_cv, Unit::Volts, 0, 3000},
    {"solar_wake_volts", &NutConfig::solar_wake_cv, Unit::Volts, 0, 3300},
    {"power_off_delay_seconds", &NutConfig::power_off_delay_s, Unit::Seconds, 10, 255},
    {"board_address", &NutConfig::board_address, Unit::Address, 0x00, 0x7F},
};
constexpr int SETTING_COUNT = sizeof SETTINGS / sizeof SETTINGS[0];

// A settings file is a few lines; anything much larger is not one.
constexpr size_t MAX_FILE_SIZE = 4096;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Seconds: up to three digits. Volts: up to three digits, then an optional
// point and one or two decimals, as centivolts. An address: an optional 0x
// and one or two hexadecimal digits. False for anything else.
bool parse_value(const char *text, size_t length, Unit unit, int *value) {
  size_t i = 0;
  if (unit == Unit::Address) {
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
    size_t first = i;
    int address = 0;
    while (i < length && hex_digit(text[i]) >= 0 && i - first < 2)
      address = address * 16 + hex_digit(text[i++]);
    *value = address;
    return i > first && i == length;
  }
  int whole = 0;
  while (i < length && is_digit(text[i]) && i < 3) whole = whole * 10 + (text[i++] - '0');
  if (i == 0) return false;
  if (unit == Unit::Seconds) {
    *value = whole;
    return i == length;
  }
  int hundredths = 0;
  if (i < length && text[i] == '.') {
    size_t first = ++i;
    while (i < length && is_digit(text[i]) && i - first < 2)
      hundredths = hundredths * 10 + (text[i++] - '0');
    if (i == first) return false;
    if (i - first == 1) hundredths *= 10;
  }
  *value = whole * 100 + hundredths;
  return i == length;
}

// "tarnlet: FILE:LINE: [NAME: ]WHAT" on standard error; Status 1.
Status config_error(const char *path, int line, const char *name, const char *what) {
  if (name)
    fprintf(stderr, "tarnlet: %s:%d: %s: %s\n", path, line, name, what);
  else
    fprintf(stderr, "tarnlet: %s:%d: %s\n", path, line, what);
  return 1;
}

// One line without its newline: blank, a comment, or NAME = VALUE.
Status parse_line(const char *path, int number, const char *line, size_t length,
                  NutConfig *config, bool *seen) {
  size_t i = 0;
  while (i < length && is_blank(line[i])) i++;
  if (i == length || line[i] == '#') return 0;
  size_t name_start = i;
  while (i < length && !is_blank(line[i]) && line[i] != '=') i++;
  size_t name_length = i - name_start;
  while (i < length && is_blank(line[i])) i++;
  if (i == length || line[i] != '=') return config_error(path, number, nullptr, "expected NAME=VALUE");
  i++;
  while (i < length && is_blank(line[i])) i++;
  size_t value_start = i;
  while (length > value_start && is_blank(line[length - 1])) length--;

  for (int k = 0; k < SETTING_COUNT; k++) {
    const Setting &s = SETTINGS[k];
    if (strlen(s.name) != name_length || memcmp(s.name, line + name_start, name_length) != 0)
      continue;
    if (seen[k]) return config_error(path, number, s.name, "given twice");
    int value = 0;
    if (!parse_value(line + value_start, length - value_start, s.unit, &value)) {
      const char *what = s.unit == Unit::Volts     ? "not a voltage (volts with at most two decimals)"
                         : s.unit == Unit::Seconds ? "not a whole number of seconds"
                                                   : "not a hexadecimal address";
      return config_error(path, number, s.name, what);
    }
    if (value < s.min || value > s.max || (s.unit == Unit::Address && value == RTC_ADDRESS)) {
      char range[96];
      if (s.unit == Unit::Address)
        snprintf(range, sizeof range, "out of range (%02X to %02X, not the RTC's %02X)", s.min,
                 s.max, RTC_ADDRESS);
      else if (s.unit == Unit::Volts)
        snprintf(range, sizeof range, "out of range (%d.%02d to %d.%02d V)", s.min / 100,
                 s.min % 100, s.max / 100, s.max % 100);
      else
        snprintf(range, sizeof range, "out of range (%d to %d s)", s.min, s.max);
      return config_error(path, number, s.name, range);
    }
    config->*s.field = value;
    seen[k] = true;
    return 0;
  }
  const char *what = nullptr;
  int taken = schedule_setting_line(line + name_start, name_length, line + value_start,
                                    length - value_start, number, &config->schedule, &what);
  if (taken >= 0) {
    if (taken == 0) return 0;
    char name[16];
    snprintf(name, sizeof name, "%.*s", int(name_length), line + name_start);
    return config_error(path, number, name, what);
  }
  char unknown[64];
  snprintf(unknown, sizeof unknown, "%.*s", int(name_length), line + name_start);
  return config_error(path, number, unknown, "unknown setting");
}

// The whole file into `text`; its length, or -1 after saying why not.
long read_whole(const char *path, char *text, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fprintf(stderr, "tarnlet: %s: %s\n", path, strerror(errno));
    return -1;
  }
  struct stat st;
  const char *refusal = nullptr;
  if (fstat(fd, &st) != 0)
    refusal = strerror(errno);
  else if (!S_ISREG(st.st_mode))
    refusal = "not a regular file";
  else if (st.st_uid != 0 && st.st_uid != geteuid())
    refusal = "owned by another user; the file must belong to root";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    refusal = "writable by group or others; chmod go-w it";
  else if (size_t(st.st_size) > capacity)
    refusal = "too large for a settings file";
  long total = 0;
  while (!refusal) {
    ssize_t n = read(fd, text + total, capacity - size_t(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refusal = strerror(errno);
    if (n <= 0) break;
    total += n;
    if (size_t(total) == capacity) refusal = "too large for a settings file";
  }
  close(fd);
  if (refusal) {
    fprintf(stderr, "tarnlet: %s: %s\n", path, refusal);
    return -1;
  }
  return total;
}

}  // namespace

Status nut_config_read(const char *path, NutConfig *config) {
  static char text[MAX_FILE_SIZE];
  config->schedule = {};
  long length = read_whole(path, text, sizeof text);
  if (length < 0) return 1;
  bool seen[SETTING_COUNT] = {};
  int number = 0;
  for (long start = 0; start < length;) {
    long end = start;
    while (end < length && text[end] != '\n') end++;
    number++;
    if (memchr(text + start, 0, size_t(end - start)))
      return config_error(path, number, nullptr, "holds a NUL byte");
    Status r = parse_line(path, number, text + start, size_t(end - start), config, seen);
    if (r != 0) return r;
    start = end + 1;
  }
  for (int k = 0; k < SETTING_COUNT; k++) {
    if (!seen[k]) {
      fprintf(stderr, "tarnlet: %s: %s missing\n", path, SETTINGS[k].name);
      return 1;
    }
  }
  return 0;
}
