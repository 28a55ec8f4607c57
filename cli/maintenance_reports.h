// Finding the board, moving it to another address and updating its
// firmware, in text: what
// maintenance/ found or did, printed.
#pragma once

#include "bus/status.h"
#include "maintenance/discovery.h"

// find_board, with "ERROR: Device not found." when no board answers.
int found_board(FoundBoard *found);
// Scans the bus; the address found, the board's from then on, or 255 when
// no board answers.
int i2c_find_command();
Status i2c_change_addr_command(int current_address, int new_address);
// -fw_update FILE, its steps shown as they happen.
Status fw_update_command(const char *path);
