// Rewriting the board's application firmware through its bootloader.
#pragma once

#include "bus/status.h"

#include <cstdio>

Status fw_update_command(const char *path);

// Writes, verifies and starts the firmware held in `file` (open, checked,
// `size` bytes long) on a board that answers in its bootloader or has just
// been told to enter it. Leaves the file open.
Status flash_firmware(FILE *file, long size);
