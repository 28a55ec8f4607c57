#include "settings/settings.h"

#include "bus/diagnostics.h"
#include "rtc/chip.h"
#include "settings/guarded_file.h"
#include "settings/values.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// A settings file is a few dozen lines; anything much larger is not one.
constexpr size_t MAX_FILE_SIZE = 8192;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first slot of `key`'s values.
int first_slot(Key key) {
  int slot = 0;
  for (int k = 0; k < int(key); k++) slot += setting_key(Key(k)).times;
  return slot;
}

// "tarnlet: FILE:LINE: [NAME: ]WHAT" on standard error; Failed.
Status file_error(const char *path, int line, const char *name, const char *what) {
  if (name)
    diag_sayf("%s:%d: %s: %s", path, line, name, what);
  else
    diag_sayf("%s:%d: %s", path, line, what);
  return Status::Failed;
}

const char *not_one(SettingKind kind) {
  switch (kind) {
    case SettingKind::Volts: return "not a voltage (volts with at most two decimals)";
    case SettingKind::Amps: return "not a current (amperes with at most two decimals)";
    case SettingKind::Seconds: return "not a whole number of seconds";
    case SettingKind::Count: return "not a whole number";
    case SettingKind::Port: return "not a port number";
    case SettingKind::Address: return "not a hexadecimal address";
    case SettingKind::YesNo: return "not yes or no";
    case SettingKind::Hostname: return "not a host name or an IP address";
    case SettingKind::Path: return "not an absolute path";
    case SettingKind::Calendar:
    case SettingKind::Span:
    case SettingKind::Text: break;
  }
  return "not a value it takes";
}

// What is wrong with a value, as the error line says it.
void fault_text(const SettingKey &key, ValueFault fault, char *what, size_t size) {
  switch (fault) {
    case ValueFault::NotOne: snprintf(what, size, "%s", not_one(key.kind)); return;
    case ValueFault::OutOfRange: {
      char range[96];
      setting_range(key, range, sizeof range);
      snprintf(what, size, "out of range (%s)", range);
      return;
    }
    case ValueFault::NoValue: snprintf(what, size, "has no value"); return;
    case ValueFault::TooLong: snprintf(what, size, "too long"); return;
    case ValueFault::Forbidden:
      snprintf(what, size, "%s",
               key.kind == SettingKind::Calendar || key.kind == SettingKind::Span
                   ? "holds a control character, a backslash or a %"
                   : "holds a control character");
      return;
    case ValueFault::None: break;
  }
  what[0] = 0;
}

// One line without its newline: blank, a comment, or NAME = VALUE.
Status parse_line(const char *path, int number, const char *line, size_t length, Settings *s) {
  size_t i = 0;
  while (i < length && is_blank(line[i])) i++;
  if (i == length || line[i] == '#') return Status::Ok;
  size_t name_start = i;
  while (i < length && !is_blank(line[i]) && line[i] != '=') i++;
  size_t name_length = i - name_start;
  while (i < length && is_blank(line[i])) i++;
  if (i == length || line[i] != '=') return file_error(path, number, nullptr, "expected NAME=VALUE");
  i++;
  while (i < length && is_blank(line[i])) i++;
  size_t value_start = i;
  while (length > value_start && is_blank(line[length - 1])) length--;

  const SettingKey *key = setting_key_named(line + name_start, name_length);
  if (!key) {
    char unknown[64];
    snprintf(unknown, sizeof unknown, "%.*s", int(name_length), line + name_start);
    return file_error(path, number, unknown, "unknown setting");
  }
  int &given = s->given[int(key->key)];
  if (given == key->times) {
    char what[48] = "given twice";
    if (key->times > 1) snprintf(what, sizeof what, "given more than %d times", key->times);
    return file_error(path, number, key->name, what);
  }
  SettingValue &value = s->slots[first_slot(key->key) + given];
  const ValueFault fault = setting_parse(*key, line + value_start, length - value_start, &value);
  if (fault != ValueFault::None) {
    char what[128];
    fault_text(*key, fault, what, sizeof what);
    return file_error(path, number, key->name, what);
  }
  value.line = number;
  given++;
  return Status::Ok;
}

// Root's programs act on the file: nobody else may change it. It is meant to
// be read by all.
constexpr FileGuard SETTINGS_GUARD = {.extra_open_flags = 0,
                                      .check_owner_and_mode = true,
                                      .refused_mode = S_IWGRP | S_IWOTH,
                                      .owner_refusal = "owned by another user; the file must belong to root",
                                      .mode_refusal = "writable by group or others; chmod go-w it",
                                      .size_refusal = "too large for a settings file"};

// What an editor on another system leaves in a file that reads right on
// screen: a byte-order mark at the start, CR LF at the line ends.
bool starts_with_bom(const char *text, long length) {
  return length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0;
}

// The checks between keys, once the file is read.
Status check_together(const Settings &s) {
  // Woken at or below the low threshold, the Pi would start, be told its
  // battery is low and shut down again, over and over.
  const int wake = setting_number(s, Key::BatteryWakeVolts), low = setting_number(s, Key::LowBatteryVolts);
  if (wake != 0 && wake <= low) {
    const int line = setting_line(s, Key::BatteryWakeVolts);
    char what[128];
    snprintf(what, sizeof what, "at or below %s (the Pi would wake to a low battery and shut down again)",
             setting_key(Key::LowBatteryVolts).name);
    return file_error(s.path, line ? line : setting_line(s, Key::LowBatteryVolts),
                      setting_key(Key::BatteryWakeVolts).name, what);
  }
  return Status::Ok;
}

}  // namespace

Status settings_read(const char *path, bool may_be_missing, Settings *s) {
  static char text[MAX_FILE_SIZE + 1];
  *s = Settings{};
  s->path = path;
  const GuardedRead read = guarded_read(path, SETTINGS_GUARD, text, sizeof text);
  // The installed file may be missing: a source build installs none, and a
  // package's may have been removed. Then every key has its default.
  if (read.open_errno == ENOENT && may_be_missing) return Status::Ok;
  if (read.length < 0) {
    diag_sayf("%s: %s", path, read.why);
    return Status::Failed;
  }
  const long length = read.length;
  s->file_read = true;
  if (starts_with_bom(text, length))
    return file_error(path, 1, nullptr, "starts with a byte-order mark (save it without one)");
  int number = 0;
  for (long start = 0; start < length;) {
    long end = start;
    while (end < length && text[end] != '\n') end++;
    number++;
    if (memchr(text + start, 0, size_t(end - start))) return file_error(path, number, nullptr, "holds a NUL byte");
    if (end > start && text[end - 1] == '\r')
      return file_error(path, number, nullptr, "line ends in CR (save it with Unix line ends)");
    Status r = parse_line(path, number, text + start, size_t(end - start), s);
    if (failed(r)) return r;
    start = end + 1;
  }
  return check_together(*s);
}

const SettingValue *setting_given(const Settings &s, Key key, int index) {
  if (index < 0 || index >= s.given[int(key)]) return nullptr;
  return &s.slots[first_slot(key) + index];
}

int setting_number(const Settings &s, Key key) {
  if (const SettingValue *v = setting_given(s, key)) return v->number;
  const SettingKey &k = setting_key(key);
  int number = 0;
  setting_values::parse_number(k.fallback, strlen(k.fallback), k, &number);
  return number;
}

const char *setting_text(const Settings &s, Key key) {
  if (const SettingValue *v = setting_given(s, key)) return v->text;
  return setting_key(key).fallback;
}

int setting_line(const Settings &s, Key key) {
  const SettingValue *v = setting_given(s, key);
  return v ? v->line : 0;
}

void setting_format(const SettingKey &key, const SettingValue &v, char *text, size_t size) {
  switch (key.kind) {
    case SettingKind::Volts:
    case SettingKind::Amps: snprintf(text, size, "%d.%02d", v.number / 100, v.number % 100); return;
    case SettingKind::Address: snprintf(text, size, "%02X", unsigned(v.number)); return;
    case SettingKind::YesNo: snprintf(text, size, "%s", v.number ? "yes" : "no"); return;
    case SettingKind::Seconds:
    case SettingKind::Count:
    case SettingKind::Port: snprintf(text, size, "%d", v.number); return;
    case SettingKind::Calendar:
    case SettingKind::Span:
    case SettingKind::Text:
    case SettingKind::Hostname:
    case SettingKind::Path: snprintf(text, size, "%s", v.text); return;
  }
}

void setting_in_force_text(const Settings &s, Key key, char *text, size_t size) {
  const SettingKey &k = setting_key(key);
  SettingValue value = {};
  if (setting_kind_is_text(k.kind))
    snprintf(value.text, sizeof value.text, "%s", setting_text(s, key));
  else
    value.number = setting_number(s, key);
  setting_format(k, value, text, size);
}

void setting_range(const SettingKey &k, char *text, size_t size) {
  switch (k.kind) {
    case SettingKind::Address:
      snprintf(text, size, "%02X to %02X, not the RTC's %02X", unsigned(k.min), unsigned(k.max),
               unsigned(RTC_ADDRESS));
      return;
    case SettingKind::Volts:
    case SettingKind::Amps:
      snprintf(text, size, "%d.%02d to %d.%02d %s", k.min / 100, k.min % 100, k.max / 100, k.max % 100,
               k.kind == SettingKind::Volts ? "V" : "A");
      return;
    case SettingKind::Seconds: snprintf(text, size, "%d to %d s", k.min, k.max); return;
    case SettingKind::Count:
    case SettingKind::Port: snprintf(text, size, "%d to %d", k.min, k.max); return;
    case SettingKind::YesNo: snprintf(text, size, "yes or no"); return;
    case SettingKind::Calendar:
    case SettingKind::Span:
    case SettingKind::Text:
    case SettingKind::Hostname:
    case SettingKind::Path: break;
  }
  if (size) text[0] = 0;
}

void settings_warn_about_wakes(const Settings &s) {
  if (setting_number(s, Key::BatteryWakeVolts) != 0 || setting_number(s, Key::SolarWakeVolts) != 0) return;
  diag_sayf("%s: %s and %s are both 0: after a power cut only the push button wakes the Pi", s.path,
            setting_key(Key::BatteryWakeVolts).name, setting_key(Key::SolarWakeVolts).name);
}

namespace {

// `text` as comment lines of at most 78 columns, broken at blanks.
void comment_lines(FILE *out, const char *text) {
  constexpr size_t WIDTH = 78 - 2;
  size_t length = strlen(text);
  while (length > 0) {
    size_t take = length;
    if (take > WIDTH) {
      take = WIDTH;
      while (take > 0 && text[take] != ' ') take--;
      if (take == 0) take = WIDTH;
    }
    fprintf(out, "# %.*s\n", int(take), text);
    text += take;
    length -= take;
    while (length > 0 && *text == ' ') text++, length--;
  }
}

}  // namespace

Status settings_write_example(FILE *out) {
  fputs("# The settings of tarnlet, one NAME=VALUE a line; see tarnlet(8), SETTINGS.\n"
        "# Every key is shown at its default, commented out: a key left out, or the\n"
        "# whole file missing, means its default. Take the # away to change one.\n",
        out);
  for (int g = 0; g < SETTING_SECTION_COUNT; g++) {
    const SectionRow &section = SETTING_SECTIONS[g];
    fprintf(out, "\n# ---- %s\n%s", section.title, section.comment);
    for (int k = 0; k < SETTING_KEY_COUNT; k++) {
      const SettingKey &key = setting_key(Key(k));
      if (key.section != section.section) continue;
      char range[96], help[512];
      setting_range(key, range, sizeof range);
      int n = snprintf(help, sizeof help, "%s", key.help);
      if (range[0] && key.kind != SettingKind::YesNo) n += snprintf(help + n, sizeof help - size_t(n), " (%s)", range);
      if (key.times > 1) n += snprintf(help + n, sizeof help - size_t(n), " (up to %d times)", key.times);
      snprintf(help + n, sizeof help - size_t(n), ".");
      fputc('\n', out);
      comment_lines(out, help);
      fprintf(out, "#%s=%s\n", key.name, key.fallback);
    }
  }
  if (fflush(out) != 0 || ferror(out)) return Status::Failed;
  return Status::Ok;
}
