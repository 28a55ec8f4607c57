// The power board's registers, commands and framing as its firmware
// defines them in the board's protocol tables, for the board model.
//
// The device models never include the tool's headers (board/, rtc/, bus/):
// each takes its constants from the datasheet or protocol table of the part
// it models (this file, sim/bsc.h, sim/rtc.cpp). A wrong register number or
// offset in the tool then meets a model that disagrees, and a test fails;
// with shared constants both sides would be wrong together and every test
// would pass.
#pragma once

#include <cstdint>

namespace board_fw {

// ---- the application firmware: byte n of the 72-byte register image ------
constexpr int REG_SIGNATURE = 0;  // 2 bytes: the signature, then its complement
constexpr int REG_BTLDR_REV = 2;
constexpr int REG_PCB_REV = 3;
constexpr int REG_PCBA = 4;
constexpr int REG_PCODE = 5;  // u16, low byte first
constexpr int REG_FW_REV = 7;
constexpr int REG_I2C_ADDR = 8;
constexpr int REG_CHARGER = 13;
constexpr int REG_FAN = 14;
constexpr int REG_CHARGE_VOLTAGE = 23;  // every u16 below: low byte first
constexpr int REG_BATTERY_V = 25;
constexpr int REG_BATTERY_WAKE_V = 29;
constexpr int REG_SOLAR_V = 31;
constexpr int REG_SOLAR_WAKE_V = 33;
constexpr int REG_CURRENT_5V = 35;
constexpr int REG_WAKE_SOURCES = 37;
constexpr int REG_IO_DIRECTION = 40;
constexpr int REG_IO_OUTPUT = 41;
constexpr int REG_IO_INPUTS = 42;  // 4 x u16
constexpr int REG_TEMPERATURE = 52;
constexpr int REG_SOLAR_CURRENT = 54;
constexpr int REG_CHARGE_CURRENT = 56;
constexpr int REG_ERROR_FLAGS = 58;
constexpr int REG_GUARD_1 = 65;  // 65 to 71 take writes
constexpr int REG_GUARD_2 = 66;
constexpr int REG_PARAM_LO = 67;
constexpr int REG_PARAM_HI = 68;
constexpr int REG_COMMAND = 71;
constexpr int REGISTER_IMAGE_SIZE = 72;

constexpr uint8_t CHARGER_ON = 0x01;
constexpr uint8_t FAN_50 = 1;

// A command runs when its code in REG_COMMAND is followed by these two bytes
// in REG_GUARD_1 and REG_GUARD_2, in that order.
constexpr uint8_t GUARD_1 = 0xA5;
constexpr uint8_t GUARD_2 = 0x5A;

constexpr uint8_t CMD_SLEEP = 1;
constexpr uint8_t CMD_POWER_CYCLE = 2;
constexpr uint8_t CMD_SET_ADDRESS = 8;
constexpr uint8_t CMD_ENTER_BOOTLOADER = 9;
constexpr uint8_t CMD_CLEAR_ERRORS = 11;
constexpr uint8_t CMD_SET_SOLAR_WAKE = 13;
constexpr uint8_t CMD_SET_BATTERY_WAKE = 15;
constexpr uint8_t CMD_SET_CHARGE_VOLTAGE = 17;
constexpr uint8_t CMD_SET_CHARGE_CURRENT = 18;
constexpr uint8_t CMD_SET_CHARGER = 19;
constexpr uint8_t CMD_SET_FAN = 20;
constexpr uint8_t CMD_SET_IO_DIRECTION = 21;
constexpr uint8_t CMD_SET_IO_OUTPUT = 22;
constexpr uint8_t CMD_SET_WAKE_SOURCES = 23;
constexpr uint8_t CMD_SET_DELAY = 24;

// ---- framing: a 2-byte write of the prefix sets the read pointer ----------
constexpr uint8_t APP_READ_PREFIX = 0x40;
constexpr uint8_t APP_SIGNATURE = 0x3D;  // then 0xC2
constexpr uint8_t BOOTLOADER_READ_PREFIX = 0x05;
constexpr uint8_t BOOTLOADER_SIGNATURE = 0x11;  // then 0xEE

// ---- the bootloader ---------------------------------------------------------
constexpr int BL_REG_HDR1 = 6;  // 6 to 73 take writes
constexpr int BL_REG_HDR2 = 7;
constexpr int BL_REG_CONTROL = 8;
constexpr int BL_REG_HDR0 = 9;
constexpr int BL_REG_PAGE = 10;  // the 64-byte page buffer, registers 10 to 73
constexpr int BL_PAGE_SIZE = 64;
constexpr int BL_REGISTER_COUNT = BL_REG_PAGE + BL_PAGE_SIZE;  // 74
constexpr uint8_t BL_READ_PAGE = 0xA1;
constexpr uint8_t BL_WRITE_PAGE = 0xA2;
constexpr uint8_t BL_EXIT = 0xA3;

// The image's 16-bit values, low byte first.
inline void put_le16(uint8_t *regs, int reg, unsigned v) {
  regs[reg] = uint8_t(v & 0xFF);
  regs[reg + 1] = uint8_t(v >> 8);
}
inline unsigned get_le16(const uint8_t *regs, int reg) { return unsigned(regs[reg]) | unsigned(regs[reg + 1]) << 8; }

}  // namespace board_fw
