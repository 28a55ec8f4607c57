#include "cli/settings_file.h"

#include "bus/run_state.h"

#include <cstdio>

const char *settings_file_path() {
  const char *named = run_state.cli.settings_named;
  return named ? named : TARNLET_NUT_CONFIG_FILE;
}

void settings_file_name(const char *path) { run_state.cli.settings_named = path; }

Status settings_load(Settings *settings) {
  return settings_read(settings_file_path(), !run_state.cli.settings_named, settings);
}

Status settings_board_address(int *address) {
  static Settings settings;
  if (failed(settings_load(&settings))) return Status::Failed;
  *address = setting_number(settings, Key::BoardAddress);
  return Status::Ok;
}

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
  if (fflush(out) != 0 || ferror(out)) {
    perror("tarnlet: --nut-settings: standard output");
    return Status::Failed;
  }
  return Status::Ok;
}
