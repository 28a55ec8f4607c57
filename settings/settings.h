// The settings in force: what a settings file gives, checked against the
// table of keys (settings/keys.h), and each key's default where it gives
// nothing. One file of NAME=VALUE lines, blanks around the = allowed, lines
// starting with # ignored.
#pragma once

#include "bus/status.h"
#include "settings/keys.h"

#include <cstddef>
#include <cstdio>

// The longest text a value may hold, and room for every value the file may
// give (keys.cpp checks that the table's `times` fit).
constexpr int SETTING_TEXT_MAX = 256;
constexpr int SETTING_SLOTS = 64;

struct SettingValue {
  int number;                   // the numeric kinds, in the kind's unit
  char text[SETTING_TEXT_MAX];  // the text kinds, as the file gives it
  int line;                     // its line in the file
};

// Plain data, so that a static one needs no constructor run: Settings{} is
// the empty one.
struct Settings {
  const char *path;                // the file read, or the one looked for
  bool file_read;                  // false: there was no file, every key has its default
  int given[SETTING_KEY_COUNT];    // how many values the file gave for each key
  SettingValue slots[SETTING_SLOTS];  // a key's values from its first slot on
};

// Reads and checks the file at `path` into *settings. It must be a regular
// file owned by root or by the user running the tool and writable by nobody
// else, since the tool runs as root at shutdown on what it says. A missing
// file is no fault where `may_be_missing` (every key then has its default:
// file_read is false). On failure it says on standard error what is wrong
// and where ("tarnlet: FILE:LINE: NAME: WHAT") and returns Failed.
Status settings_read(const char *path, bool may_be_missing, Settings *settings);

// The `index`th value the file gave for `key` (0 for a key given once), or
// null where it gave none.
const SettingValue *setting_given(const Settings &settings, Key key, int index = 0);
// A numeric key's value in force: the file's, or the default.
int setting_number(const Settings &settings, Key key);
// A text key's value in force: the file's (its first), or the default ("").
const char *setting_text(const Settings &settings, Key key);
// The line that gave `key`, 0 for its default.
int setting_line(const Settings &settings, Key key);

// A value in the file's own notation ("11.80", "00", "yes", "*-*-* 06:00").
void setting_format(const SettingKey &key, const SettingValue &value, char *text, size_t size);
// The value in force of a key given at most once (or the first of one given
// more often), in the file's notation; "" where it has none.
void setting_in_force_text(const Settings &settings, Key key, char *text, size_t size);
// The range as the file's errors and the example file give it ("0.01 to
// 30.00 V", "00 to 7F, not the RTC's 6F"); "" for the text kinds.
void setting_range(const SettingKey &key, char *text, size_t size);

// Says on standard error when the settings leave only the push button to
// wake the Pi after a power cut (both voltage wake-ups 0).
void settings_warn_about_wakes(const Settings &settings);

struct ScheduleSettings;
// The schedule's keys as the schedule takes them, each with its line; a
// key the file leaves out is empty (min_up's default is the schedule's).
void settings_schedule(const Settings &settings, ScheduleSettings *schedule);

// The example file: every key commented out at its default, with its line
// of help and range, by section.
Status settings_write_example(FILE *out);
