#include "cli/settings_file.h"

#include "bus/diagnostics.h"
#include "bus/run_state.h"
#include "cli/json_writer.h"

#include <cstdio>
#include <cstring>

const char *settings_file_path() {
  const char *named = run_state.cli.settings_named;
  return named ? named : TARNLET_CONFIG_FILE;
}

void settings_file_name(const char *path) { run_state.cli.settings_named = path; }

Status settings_load_installed(const char *file, const char *former, Settings *settings) {
  if (failed(settings_read(file, true, settings))) return Status::Failed;
  if (settings->file_read) return Status::Ok;
  // A system set up before the file had its name keeps its values.
  if (failed(settings_read(former, true, settings))) return Status::Failed;
  if (!settings->file_read) {
    settings->path = file;
    return Status::Ok;
  }
  char text[2 * 4096 + 96];
  snprintf(text, sizeof text, "%s is missing: the settings come from %s, its former name (rename it)", file,
           former);
  diag_say_once(Said::FormerSettings, text);
  return Status::Ok;
}

Status settings_load(Settings *settings) {
  if (const char *named = run_state.cli.settings_named) return settings_read(named, false, settings);
  return settings_load_installed(TARNLET_CONFIG_FILE, TARNLET_OLD_CONFIG_FILE, settings);
}

Status settings_board_address(int *address) {
  static Settings settings;
  if (failed(settings_load(&settings))) return Status::Failed;
  *address = setting_number(settings, Key::BoardAddress);
  return Status::Ok;
}

namespace {

Status flushed(FILE *out, const char *command) {
  if (fflush(out) == 0 && !ferror(out)) return Status::Ok;
  char what[64];
  snprintf(what, sizeof what, "tarnlet: %s: standard output", command);
  perror(what);
  return Status::Failed;
}

// One value of a key as --settings shows it: the value (null where a secret
// or not set) and the line that gave it (0 for the default).
struct Shown {
  const SettingKey *key;
  bool has_value;
  char value[SETTING_TEXT_MAX];
  int line;
};

// Every value in force, in the table's order: each value a key was given,
// or its default (a key without one: not set).
int values_in_force(const Settings &s, Shown *shown, int room) {
  int n = 0;
  for (int k = 0; k < SETTING_KEY_COUNT && n < room; k++) {
    const SettingKey &key = setting_key(Key(k));
    const int given = s.given[k];
    for (int i = 0; i < (given ? given : 1) && n < room; i++) {
      Shown &v = shown[n++];
      v.key = &key;
      const SettingValue *value = setting_given(s, key.key, i);
      v.line = value ? value->line : 0;
      if (value)
        setting_format(key, *value, v.value, sizeof v.value);
      else
        setting_in_force_text(s, key.key, v.value, sizeof v.value);
      v.has_value = v.value[0] && !key.secret;
    }
  }
  return n;
}

}  // namespace

Status nut_settings_command(FILE *out) {
  static Settings settings;
  if (failed(settings_load(&settings))) return Status::Failed;
  settings_warn_about_wakes(settings);
  for (int k = 0; k < SETTING_KEY_COUNT; k++) {
    const SettingKey &key = setting_key(Key(k));
    if (key.section != SettingSection::PowerEvents) continue;
    char value[SETTING_TEXT_MAX];
    setting_in_force_text(settings, key.key, value, sizeof value);
    fprintf(out, "%s=%s\n", key.name, value);
  }
  return flushed(out, "--nut-settings");
}

Status settings_command(FILE *text, FILE *document) {
  static Settings settings;
  static Shown shown[SETTING_SLOTS + SETTING_KEY_COUNT];
  if (failed(settings_load(&settings))) return Status::Failed;
  settings_warn_about_wakes(settings);
  const int n = values_in_force(settings, shown, int(sizeof shown / sizeof shown[0]));
  if (document) {
    JsonWriter w;
    json_document_begin(&w, document);
    json_key(&w, "file");
    json_string(&w, settings.path);
    json_member_bool(&w, "file_read", settings.file_read);
    json_key(&w, "settings");
    json_array_begin(&w);
    for (int k = 0; k < n; k++) {
      const Shown &v = shown[k];
      json_object_begin(&w);
      json_key(&w, "name");
      json_string(&w, v.key->name);
      json_key(&w, "value");
      if (v.has_value)
        json_string(&w, v.value);
      else
        json_null(&w);
      json_member_bool(&w, "secret", v.key->secret);
      json_key(&w, "line");
      if (v.line)
        json_int(&w, v.line);
      else
        json_null(&w);
      json_object_end(&w);
    }
    json_array_end(&w);
    json_document_end(&w);
    return Status::Ok;
  }
  if (settings.file_read)
    fprintf(text, "Settings from %s\n", settings.path);
  else
    fprintf(text, "No settings file (%s is missing): every key at its default\n", settings.path);
  // NAME=VALUE padded to a column, then where it came from.
  int width = 0;
  for (int k = 0; k < n; k++) {
    const Shown &v = shown[k];
    const int w = int(strlen(v.key->name)) + 1 + (v.key->secret ? 8 : int(strlen(v.value)));
    if (w > width) width = w;
  }
  for (int k = 0; k < n; k++) {
    const Shown &v = shown[k];
    char pair[2 * SETTING_TEXT_MAX];
    snprintf(pair, sizeof pair, "%s=%s", v.key->name, v.key->secret ? "(secret)" : v.value);
    if (v.line)
      fprintf(text, "%-*s  %s:%d\n", width, pair, settings.path, v.line);
    else
      fprintf(text, "%-*s  %s\n", width, pair, v.value[0] ? "default" : "not set");
  }
  return flushed(text, "--settings");
}
