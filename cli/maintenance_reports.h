// Finding the board, moving it to another address and updating its
// firmware, in text: what
// maintenance/ found or did, printed.
#pragma once

#include "bus/status.h"
#include "maintenance/discovery.h"

// find_board, with "ERROR: Device not found." when no board answers.
Status found_board(FoundBoard *found);
// Scans the bus and prints the board found; Ok when one was, the board's
// address then the one found.
Status i2c_find_command();
Status i2c_change_addr_command(int current_address, int new_address);
// -fw_update FILE, its steps shown as they happen.
Status fw_update_command(const char *path);
