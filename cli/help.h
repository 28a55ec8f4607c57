// --help and --version: what GNU and i2c-tools users type first.
#pragma once

#include "bus/status.h"

#include <cstdio>

// The usage text: every option with its values and one line on what it does.
Status help_command(FILE *out);
// "tarnlet" and the version.
Status version_command(FILE *out);
