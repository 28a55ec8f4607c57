// Finding the board, moving it to another address and updating its
// firmware, in text: what maintenance/ found or did, printed on `out`.
#pragma once

#include "bus/status.h"
#include "maintenance/discovery.h"

#include <cstdio>

// find_board, with "ERROR: Device not found." when no board answers.
Status found_board(FILE *out, FoundBoard *found);
// Scans the bus and prints the board found on `out`, or with a `document`
// writes it there as JSON; Ok when one was, the board's address then the
// one found.
Status i2c_find_command(FILE *out, FILE *document);
Status i2c_change_addr_command(int current_address, int new_address, FILE *out);
// Why `option` cannot take `address` (outside seven bits, or the RTC's), on
// standard error, beside the line the option prints.
void say_address_refused(const char *option, int address);
// -fw_update FILE, its steps shown on `out` as they happen; with a
// `document`, {"ok": true, "file": FILE} there once it worked.
Status fw_update_command(const char *path, FILE *out, FILE *document);
