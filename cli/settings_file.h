// The settings file the front end names, read through settings/, and the
// commands that show what it holds.
#pragma once

#include "bus/status.h"
#include "settings/settings.h"

#include <cstdio>

// The file the commands read: the installed one unless --nut-config names
// another.
const char *settings_file_path();
// --nut-config: a file named on the command line, which has to be there.
void settings_file_name(const char *path);

// Reads and checks the file (settings_read): the installed one may be
// missing, a named one may not.
Status settings_load(Settings *settings);

// --settings-address: the board_address of the settings file into *address.
Status settings_board_address(int *address);

// --nut-settings: every power-event key as NAME=VALUE, one a line, with the
// value in force (the file's or the default), in the file's own notation.
Status nut_settings_command(FILE *out);
