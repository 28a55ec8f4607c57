// Rewriting the board's application firmware through its bootloader.
#pragma once

#include "bus/status.h"

Status fw_update_command(const char *path);

