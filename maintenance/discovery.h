// Finding the board on the bus and moving it to another address.
#pragma once

#include "bus/status.h"

// Scans the bus; stores the address found in *current_address and returns it,
// or 255 when no board answers.
int i2c_find_command(int *current_address);
Status i2c_change_addr_command(int current_address, int new_address);

