// Finding the board on the bus and moving it to another address.
#pragma once

#include "bus/status.h"

// What -i2c_find returns when no board answers.
constexpr int I2C_FIND_NOT_FOUND = 255;
// The identity bytes a board in its bootloader answers with.
constexpr int BOOTLOADER_ID_LENGTH = 11;

// Scans the bus; stores the address found in *current_address and returns it,
// or 255 when no board answers.
int i2c_find_command(int *current_address);
Status i2c_change_addr_command(int current_address, int new_address);

// The lowest address that answers with the application's or the bootloader's
// signature, and the first signature byte read there. 1 and the outputs
// untouched when none does.
Status scan_for_board(int *address, int *signature);
// Sends the new address to the board answering at the current one and tests
// that it answers at the new one.
Status change_board_address(int new_address);
// "Saving settings " and five dots, half a second apart.
void print_saving_dots();
