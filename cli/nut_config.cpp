#include "cli/nut_config.h"

#include "bus/run_state.h"
#include "cli/schedule_settings.h"
#include "rtc/chip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

const char *nut_config_path() {
  const char *named = run_state.cli.nut_config_named;
  return named ? named : TARNLET_NUT_CONFIG_FILE;
}

void nut_config_name(const char *path) { run_state.cli.nut_config_named = path; }

namespace {

enum class Unit { Volts, Seconds, Address, Count, YesNo };

struct Setting {
  const char *name;
  int NutConfig::*field;
  Unit unit;
  int min;  // centivolts, seconds, an address, a count; 0 and 1 for no, yes
  int max;
  int fallback;   // the value when the file does not give one
  bool required;  // the file has to give it (the names it had from the start)
};

// The battery's limits are the charger's range; 33 V is the solar reading at
// the top of the board's 10-bit converter. A power cut sooner than 10 s after
// the request could come before the halt has finished. The address is the
// board's 7-bit bus address in hexadecimal, as -i2c_addr takes it; the RTC's
// 0x6F is not one. The defaults suit a 12 V lead-acid battery, and they are
// the shipped file's values. A name added later is never required, so that a
// file written before it keeps working.
constexpr Setting SETTINGS[] = {
    {"low_battery_volts", &NutConfig::low_battery_cv, Unit::Volts, 1, 3000, 1180, true},
    {"battery_wake_volts", &NutConfig::battery_wake_cv, Unit::Volts, 0, 3000, 1280, true},
    {"solar_wake_volts", &NutConfig::solar_wake_cv, Unit::Volts, 0, 3300, 1600, true},
    {"power_off_delay_seconds", &NutConfig::power_off_delay_s, Unit::Seconds, 10, 255, 60, true},
    {"board_address", &NutConfig::board_address, Unit::Address, 0x00, 0x7F, 0x00, true},
    // The hook cuts the power for NUT only when asked to here: NUT may be
    // there for a mains UPS that has nothing to do with this board.
    {"nut_kill_power", &NutConfig::nut_kill_power, Unit::YesNo, 0, 1, 0, false},
    // The defaults come from the build, which gives them to the state
    // script as well; 0 takes the state away at the first failed run.
    {"nut_state_grace_runs", &NutConfig::state_grace_runs, Unit::Count, 0, 30,
     TARNLET_NUT_STATE_GRACE_RUNS, false},
    {"nut_state_grace_seconds", &NutConfig::state_grace_s, Unit::Seconds, 0, 900,
     TARNLET_NUT_STATE_GRACE_SECONDS, false},
};
constexpr int SETTING_COUNT = sizeof SETTINGS / sizeof SETTINGS[0];

constexpr bool defaults_in_range() {
  for (const Setting &s : SETTINGS)
    if (s.fallback < s.min || s.fallback > s.max) return false;
  return true;
}
static_assert(defaults_in_range(), "every default is a value the file may give");

int setting_index(int NutConfig::*field) {
  for (int k = 0; k < SETTING_COUNT; k++)
    if (SETTINGS[k].field == field) return k;
  return -1;
}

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

// Seconds and counts: up to three digits. Volts: up to three digits, then an
// optional point and one or two decimals, as centivolts. An address: an
// optional 0x and one or two hexadecimal digits. Yes or no: those words, as
// 1 and 0. False for anything else.
bool parse_value(const char *text, size_t length, Unit unit, int *value) {
  size_t i = 0;
  if (unit == Unit::YesNo) {
    for (int answer = 0; answer <= 1; answer++) {
      const char *word = answer ? "yes" : "no";
      if (strlen(word) == length && memcmp(word, text, length) == 0) {
        *value = answer;
        return true;
      }
    }
    return false;
  }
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
  if (unit == Unit::Seconds || unit == Unit::Count) {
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

// "tarnlet: FILE:LINE: [NAME: ]WHAT" on standard error; Failed.
Status config_error(const char *path, int line, const char *name, const char *what) {
  if (name)
    fprintf(stderr, "tarnlet: %s:%d: %s: %s\n", path, line, name, what);
  else
    fprintf(stderr, "tarnlet: %s:%d: %s\n", path, line, what);
  return Status::Failed;
}

// One line without its newline: blank, a comment, or NAME = VALUE.
// `seen_at` holds for each setting the line that gave it, 0 for none yet.
Status parse_line(const char *path, int number, const char *line, size_t length,
                  NutConfig *config, int *seen_at) {
  size_t i = 0;
  while (i < length && is_blank(line[i])) i++;
  if (i == length || line[i] == '#') return Status::Ok;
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
    if (seen_at[k]) return config_error(path, number, s.name, "given twice");
    int value = 0;
    if (!parse_value(line + value_start, length - value_start, s.unit, &value)) {
      const char *what = s.unit == Unit::Volts     ? "not a voltage (volts with at most two decimals)"
                         : s.unit == Unit::Seconds ? "not a whole number of seconds"
                         : s.unit == Unit::Count   ? "not a whole number"
                         : s.unit == Unit::YesNo   ? "not yes or no"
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
      else if (s.unit == Unit::Seconds)
        snprintf(range, sizeof range, "out of range (%d to %d s)", s.min, s.max);
      else
        snprintf(range, sizeof range, "out of range (%d to %d)", s.min, s.max);
      return config_error(path, number, s.name, range);
    }
    config->*s.field = value;
    seen_at[k] = number;
    return Status::Ok;
  }
  const char *what = nullptr;
  const SettingLine taken = schedule_setting_line(line + name_start, name_length, line + value_start,
                                                  length - value_start, number, &config->schedule, &what);
  if (taken != SettingLine::NotSchedule) {
    if (taken == SettingLine::Taken) return Status::Ok;
    char name[24];
    snprintf(name, sizeof name, "%.*s", int(name_length), line + name_start);
    return config_error(path, number, name, what);
  }
  char unknown[64];
  snprintf(unknown, sizeof unknown, "%.*s", int(name_length), line + name_start);
  return config_error(path, number, unknown, "unknown setting");
}

// The whole file into `text`; its length, or -1 after saying why not.
// *missing tells that the installed file is not there, which is no fault.
long read_whole(const char *path, char *text, size_t capacity, bool *missing) {
  *missing = false;
  // Not blocking: a FIFO or a device in the file's place must not hold the
  // run (the shutdown hook's above all) until someone writes to it.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Only the installed file may be missing, not one --nut-config named.
    if (errno == ENOENT && !run_state.cli.nut_config_named) {
      *missing = true;
      return 0;
    }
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

// What an editor on another system leaves in a file that reads right on
// screen: a byte-order mark at the start, CR LF at the line ends.
bool starts_with_bom(const char *text, long length) {
  return length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0;
}

// The checks between settings, once the file is read: `seen_at` as
// parse_line fills it.
Status check_together(const char *path, const NutConfig &config, const int *seen_at) {
  // Woken at or below the low threshold, the Pi would start, be told its
  // battery is low and shut down again, over and over.
  if (config.battery_wake_cv != 0 && config.battery_wake_cv <= config.low_battery_cv) {
    int k = setting_index(&NutConfig::battery_wake_cv);
    int low = setting_index(&NutConfig::low_battery_cv);
    char what[128];
    snprintf(what, sizeof what,
             "at or below %s (the Pi would wake to a low battery and shut down again)",
             SETTINGS[low].name);
    return config_error(path, seen_at[k] ? seen_at[k] : seen_at[low], SETTINGS[k].name, what);
  }
  return Status::Ok;
}

}  // namespace

Status nut_config_read(const char *path, NutConfig *config) {
  static char text[MAX_FILE_SIZE];
  config->schedule = {};
  for (const Setting &s : SETTINGS) config->*s.field = s.fallback;
  bool missing = false;
  long length = read_whole(path, text, sizeof text, &missing);
  if (length < 0) return Status::Failed;
  // The installed file may be missing: a source build installs none, and a
  // package's may have been removed. Then every setting has its default.
  if (missing) return Status::Ok;
  int seen_at[SETTING_COUNT] = {};
  if (starts_with_bom(text, length))
    return config_error(path, 1, nullptr, "starts with a byte-order mark (save it without one)");
  int number = 0;
  for (long start = 0; start < length;) {
    long end = start;
    while (end < length && text[end] != '\n') end++;
    number++;
    if (memchr(text + start, 0, size_t(end - start)))
      return config_error(path, number, nullptr, "holds a NUL byte");
    if (end > start && text[end - 1] == '\r')
      return config_error(path, number, nullptr, "line ends in CR (save it with Unix line ends)");
    Status r = parse_line(path, number, text + start, size_t(end - start), config, seen_at);
    if (failed(r)) return r;
    start = end + 1;
  }
  for (int k = 0; k < SETTING_COUNT; k++) {
    if (SETTINGS[k].required && !seen_at[k]) {
      fprintf(stderr, "tarnlet: %s: %s missing\n", path, SETTINGS[k].name);
      return Status::Failed;
    }
  }
  return check_together(path, *config, seen_at);
}

void nut_config_warn_about_wakes(const char *path, const NutConfig &config) {
  if (config.battery_wake_cv != 0 || config.solar_wake_cv != 0) return;
  fprintf(stderr,
          "tarnlet: %s: %s and %s are both 0: after a power cut only the push button wakes "
          "the Pi\n",
          path, SETTINGS[setting_index(&NutConfig::battery_wake_cv)].name,
          SETTINGS[setting_index(&NutConfig::solar_wake_cv)].name);
}

Status nut_config_board_address(int *address) {
  NutConfig config;
  if (failed(nut_config_read(nut_config_path(), &config))) return Status::Failed;
  *address = config.board_address;
  return Status::Ok;
}

Status nut_settings_command(FILE *out) {
  NutConfig config;
  if (failed(nut_config_read(nut_config_path(), &config))) return Status::Failed;
  nut_config_warn_about_wakes(nut_config_path(), config);
  for (const Setting &s : SETTINGS) {
    int v = config.*s.field;
    switch (s.unit) {
      case Unit::Volts: fprintf(out, "%s=%d.%02d\n", s.name, v / 100, v % 100); break;
      case Unit::Address: fprintf(out, "%s=%02X\n", s.name, v); break;
      case Unit::YesNo: fprintf(out, "%s=%s\n", s.name, v ? "yes" : "no"); break;
      case Unit::Seconds:
      case Unit::Count: fprintf(out, "%s=%d\n", s.name, v); break;
    }
  }
  if (fflush(out) != 0 || ferror(out)) {
    perror("tarnlet: --nut-settings: standard output");
    return Status::Failed;
  }
  return Status::Ok;
}
