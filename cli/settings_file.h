// The settings file the front end names, read through settings/, and the
// commands that show what it holds.
#pragma once

#include "bus/status.h"
#include "settings/settings.h"

#include <cstdio>

// The file the commands read: the one --config named, else the installed
// one (TARNLET_CONFIG_FILE).
const char *settings_file_path();
// --config (and its former name --nut-config): a file named on the command
// line, which has to be there.
void settings_file_name(const char *path);

// Reads and checks the file (settings_read). A named file has to be there.
// Otherwise the installed file, or where it is missing the same file under
// its former name (said once on standard error), or where both are missing
// every default.
Status settings_load(Settings *settings);
// The same with the installed file and its former name given.
Status settings_load_installed(const char *file, const char *former, Settings *settings);

// --settings-address: the board_address of the settings file into *address.
Status settings_board_address(int *address);

// --nut-settings: every power-event key as NAME=VALUE, one a line, with the
// value in force (the file's or the default), in the file's own notation.
Status nut_settings_command(FILE *out);

// --settings: every key with its value in force and where it came from
// (FILE:LINE or the default), as text or, with a document, as JSON. A secret
// key's value is never shown.
Status settings_command(FILE *text, FILE *document);
