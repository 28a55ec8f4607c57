// BCM2835-family peripheral registers used by tarnlet, as the ARM
// Peripherals datasheet names them. Offsets are byte offsets.
#pragma once

#include <cstdint>

// The peripherals' address on the SoC's own bus, the child address of the
// device tree's soc ranges: the same on every SoC with BSC1 on the header.
constexpr uint32_t SOC_CHILD_BUS_ADDRESS = 0x7e000000;

// Block offsets from the start of the peripheral range.
constexpr uint32_t GPIO_BLOCK_OFFSET = 0x200000;
constexpr uint32_t BSC1_BLOCK_OFFSET = 0x804000;
constexpr uint32_t BSC_BLOCK_SIZE = 0x20;
// Each block lies inside one page of this size, at a page-aligned offset:
// the tool maps those two pages and nothing else.
constexpr uint32_t PERIPHERAL_PAGE_SIZE = 0x1000;

// GPIO function select: ten pins a register, three bits a pin.
constexpr uint32_t GPIO_GPFSEL0 = 0x00;
constexpr uint8_t GPIO_FSEL_ALT0 = 4;
constexpr uint8_t GPIO_SDA1 = 2;
constexpr uint8_t GPIO_SCL1 = 3;

// BSC (I2C) controller registers.
constexpr uint32_t BSC_C = 0x00;     // control
constexpr uint32_t BSC_S = 0x04;     // status
constexpr uint32_t BSC_DLEN = 0x08;  // data length
constexpr uint32_t BSC_A = 0x0C;     // slave address
constexpr uint32_t BSC_FIFO = 0x10;  // data FIFO, one byte an access
constexpr uint32_t BSC_DIV = 0x14;   // clock divider, even values only
// Data delay: FEDL in bits 31:16, REDL in bits 15:0, in core clock cycles.
// Both must stay below half the divider, or the controller garbles bits and
// reports false NACKs.
constexpr uint32_t BSC_DEL = 0x18;
constexpr uint32_t BSC_CLKT = 0x1C;  // clock-stretch timeout in SCL periods

constexpr uint32_t BSC_C_I2CEN = 0x8000;
constexpr uint32_t BSC_C_ST = 0x0080;     // one-shot: starts a transfer
constexpr uint32_t BSC_C_CLEAR = 0x0010;  // either CLEAR bit clears the FIFO
constexpr uint32_t BSC_C_READ = 0x0001;

constexpr uint32_t BSC_S_CLKT = 0x200;  // write 1 to clear
constexpr uint32_t BSC_S_ERR = 0x100;   // no acknowledge; write 1 to clear
constexpr uint32_t BSC_S_RXD = 0x020;
constexpr uint32_t BSC_S_TXD = 0x010;
constexpr uint32_t BSC_S_DONE = 0x002;  // write 1 to clear

// The core clock the divider is computed against.
constexpr uint32_t BSC_CORE_CLOCK_HZ = 250000000;
