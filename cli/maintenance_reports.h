// Finding the board, moving it to another address and updating its
// firmware, in text: what
// maintenance/ found or did, printed.
#pragma once

#include "bus/status.h"
#include "maintenance/discovery.h"

// find_board, with "ERROR: Device not found." when no board answers.
Status found_board(FoundBoard *found, int *current_address);
// Scans the bus and prints the board found; Ok when one was, its address
// then in *found_address. *current_address as find_board leaves it.
Status i2c_find_command(int *current_address, int *found_address);
Status i2c_change_addr_command(int current_address, int new_address);
// -fw_update FILE, its steps shown as they happen.
Status fw_update_command(const char *path);
