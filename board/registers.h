// The power board's register map, bit layouts, command codes, guard bytes,
// bootloader registers and measurement scales. The simulated board uses the
// same constants, so the two can never disagree.
#pragma once

#include <cstdint>

// ---- application registers (byte n of the 72-byte register image) ----------
constexpr int REG_SIGNATURE = 0;        // 2 bytes: 0x3D 0xC2 from the application
constexpr int REG_BTLDR_REV = 2;        // major in the high nibble, minor low
constexpr int REG_PCB_REV = 3;
constexpr int REG_PCBA = 4;
constexpr int REG_PCODE = 5;            // u16, low byte first
constexpr int REG_FW_REV = 7;
constexpr int REG_I2C_ADDR = 8;
constexpr int REG_RTC_TRIM = 9;         // copied into the RTC's OSCTRIM
constexpr int REG_CHARGER = 13;
constexpr int REG_FAN = 14;
constexpr int REG_CHARGE_VOLTAGE = 23;  // u16, battery scale
constexpr int REG_BATTERY_V = 25;       // u16, battery scale
constexpr int REG_BATTERY_WAKE_V = 29;  // u16, battery scale
constexpr int REG_SOLAR_V = 31;         // u16, solar scale
constexpr int REG_SOLAR_WAKE_V = 33;    // u16, solar scale
constexpr int REG_CURRENT_5V = 35;      // u16, current scale
constexpr int REG_WAKE_SOURCES = 37;
constexpr int REG_IO_DIRECTION = 40;    // bit n-1: IO_n, 1 = input
constexpr int REG_IO_OUTPUT = 41;       // bit n-1: IO_n output level
constexpr int REG_IO_INPUTS = 42;       // 4 x u16 (IO_1..IO_4), then 2 bytes
constexpr int REG_TEMPERATURE = 52;     // u16, temperature formula
constexpr int REG_SOLAR_CURRENT = 54;   // u16, current scale
constexpr int REG_CHARGE_CURRENT = 56;  // u16, current scale
constexpr int REG_ERROR_FLAGS = 58;
constexpr int REG_GUARD_1 = 65;
constexpr int REG_GUARD_2 = 66;
constexpr int REG_PARAM_LO = 67;
constexpr int REG_PARAM_HI = 68;
constexpr int REG_COMMAND = 71;

constexpr int REGISTER_IMAGE_SIZE = 72;

// ---- bits -------------------------------------------------------------------
constexpr int CHARGER_ON = 0x01;        // REG_CHARGER
constexpr int FAN_MASK = 0x03;          // REG_FAN bits 0-1
constexpr int FAN_OFF = 0;
constexpr int FAN_50 = 1;
constexpr int FAN_75 = 2;
constexpr int FAN_100 = 3;
constexpr int WAKE_RTC = 0x01;          // REG_WAKE_SOURCES
constexpr int WAKE_SOLAR = 0x02;
constexpr int WAKE_BATTERY = 0x04;
constexpr int ERROR_FLASH = 0x01;       // REG_ERROR_FLAGS
constexpr int ERROR_ADC = 0x02;

// ---- command codes (written to REG_COMMAND) ---------------------------------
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

// The firmware runs a command only after its code in REG_COMMAND is followed
// by these two bytes in REG_GUARD_1 and REG_GUARD_2, in that order.
constexpr uint8_t BOARD_GUARD_1 = 0xA5;
constexpr uint8_t BOARD_GUARD_2 = 0x5A;

// ---- read framing of the two firmwares --------------------------------------
constexpr uint8_t APP_READ_PREFIX = 0x40;
constexpr uint8_t APP_SIGNATURE = 0x3D;         // then 0x3D ^ 0xFF = 0xC2
constexpr uint8_t BOOTLOADER_READ_PREFIX = 0x05;
constexpr uint8_t BOOTLOADER_SIGNATURE = 0x11;  // then 0x11 ^ 0xFF = 0xEE

// ---- bootloader registers and opcodes ---------------------------------------
constexpr int BL_REG_HDR1 = 6;
constexpr int BL_REG_HDR2 = 7;
constexpr int BL_REG_CONTROL = 8;
constexpr int BL_REG_HDR0 = 9;
constexpr int BL_REG_PAGE = 10;                 // 64 bytes, registers 10-73
constexpr int BL_PAGE_SIZE = 64;
constexpr uint8_t BL_READ_PAGE = 0xA1;
constexpr uint8_t BL_WRITE_PAGE = 0xA2;
constexpr uint8_t BL_EXIT = 0xA3;

// ---- measurement scales (unit per raw count) ---------------------------------
constexpr double SCALE_BATTERY_V = 0.016129032258064516;  // volt, 1/62
constexpr double SCALE_SOLAR_V = 0.03225806451612903;     // volt, 1/31
constexpr double SCALE_CURRENT = 0.005040322581;          // ampere
