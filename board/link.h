// The only way the rest of the tool reaches the power board: its bus
// profile, one locked transaction per register read or write, commands
// behind the guard bytes, and the identity header.
#pragma once

#include "bus/bus.h"

#include <cstdint>

// Which firmware the board is expected to answer with.
enum class BoardMode {
  Application,  // read prefix 0x40, signature 0x3D 0xC2
  Bootloader,   // read prefix 0x05, signature 0x11 0xEE
};

// The board's clock-stretch timeout: 5000 us, counted in periods of 400 kHz.
constexpr int BOARD_TIMEOUT_SCL_HZ = 400000;
constexpr int BOARD_TIMEOUT_US = 5000;
// The board's firmware needs a pause between the pointer and the data of a
// read, and after every transaction.
constexpr unsigned BOARD_SETTLE_US = 1000;

// The run's one board address (0 until set): -i2c_addr, the NUT settings'
// address, the scan and an address change set it; every board transaction
// goes to it.
int board_address();
void set_board_address(int address);
// The profile of a board transaction: the board's address and timeout.
BusProfile board_profile();

// Reads registers reg .. reg + length - 1 into `buffer`.
Status board_read(int reg, int length, uint8_t *buffer, BoardMode mode);
// Writes one register.
Status board_write(int reg, uint8_t value);
// The code to REG_COMMAND, then the two guard bytes, as one board exchange
// (below). The firmware runs a command once the second guard byte lands:
// a guard byte after a failed code write would run whatever code the
// register still holds, so the exchange stops at its first failed write and
// says on standard error which write it was.
Status board_command(uint8_t code);
// A command with its parameter: REG_PARAM_LO (for 16 bits also REG_PARAM_HI)
// gets the low bits of the value, then board_command, as one exchange. The
// firmware takes whatever the parameter registers hold when the command
// runs, so after a failed parameter write neither the code nor a guard byte
// is sent. The exchange is not sent again: its failure is the command's.
Status board_command_8bit(uint8_t code, int value);
Status board_command_16bit(uint8_t code, int32_t raw);

// A command reaches the board as several transactions (its parameter, its
// code, the two guards; before them, when it changes some bits of a
// register, the read of that register), and another run may use the bus
// between them. Two runs whose commands interleave would have the board run
// one command with the other's parameter or code, or lose one of two changes
// to a register. Each such exchange runs between board_exchange_begin and
// board_exchange_end, which tarnlet runs take in turn (a lock file of their
// own, bus_sequence_lock); nested exchanges are one.
void board_exchange_begin();
void board_exchange_end();
// True when bytes 0 and 1 of `block` are the mode's signature.
bool board_signature_ok(const uint8_t *block, BoardMode mode);
// Ok when bytes 0 and 1 of `block`, read in Application mode, are the
// application's signature; otherwise says on standard error what answered
// (the board's bootloader, or a device that is not the board) and fails.
Status board_require_application(const uint8_t *block);
// Reads the two signature bytes in Application mode and checks them as
// board_require_application does: what every command that reads no register
// image runs before it reads or sends anything else. Failed when the read failed
// (the board link has said why) or the signature is not the application's.
Status board_check_application();
// True when the board answers a read of its signature in `mode` with that
// mode's signature. A probe: a board that does not answer is not reported.
bool board_answers(BoardMode mode);
// Unsigned 16-bit value, byte 0 low.
unsigned get_le16(const uint8_t *bytes);

// A revision byte: major in the high nibble, minor in the low one.
inline int rev_major(uint8_t b) { return b >> 4; }
inline int rev_minor(uint8_t b) { return b & 0x0F; }
