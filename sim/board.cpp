#include "sim/board.h"

#include <cstdio>

using namespace board_fw;

namespace {

std::string to_hex(const uint8_t *bytes, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; i++) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 0x0F];
  }
  return s;
}

int hex_digit(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

void board_default_registers(uint8_t *regs, int address) {
  for (int i = 0; i < REGISTER_IMAGE_SIZE; i++) regs[i] = 0;
  regs[REG_SIGNATURE] = APP_SIGNATURE;
  regs[REG_SIGNATURE + 1] = APP_SIGNATURE ^ 0xFF;
  regs[REG_BTLDR_REV] = 0x11;
  regs[REG_PCB_REV] = 0x21;
  regs[REG_PCBA] = 3;
  put_le16(regs, REG_PCODE, 0x0104);
  regs[REG_FW_REV] = 0x23;
  regs[REG_I2C_ADDR] = uint8_t(address);
  regs[REG_CHARGER] = CHARGER_ON;
  regs[REG_FAN] = FAN_50;
  put_le16(regs, REG_CHARGE_VOLTAGE, 856);
  put_le16(regs, REG_BATTERY_V, 800);
  put_le16(regs, REG_SOLAR_V, 560);
  put_le16(regs, REG_CURRENT_5V, 99);
  regs[REG_IO_DIRECTION] = 0x0F;
  put_le16(regs, REG_IO_INPUTS, 512);
  put_le16(regs, REG_IO_INPUTS + 2, 0);
  put_le16(regs, REG_IO_INPUTS + 4, 1023);
  put_le16(regs, REG_IO_INPUTS + 6, 77);
  put_le16(regs, REG_TEMPERATURE, 320);
  put_le16(regs, REG_SOLAR_CURRENT, 120);
  put_le16(regs, REG_CHARGE_CURRENT, 396);
}

std::string board_page_key(uint8_t hdr0, uint8_t hdr1, uint8_t hdr2) {
  uint8_t h[3] = {hdr0, hdr1, hdr2};
  return to_hex(h, 3);
}

void Board::begin() {
  pointer = 0;
  guard_step = 0;
  delay_s = 0;
  pages_stored = 0;
  for (uint8_t &b : bl) b = 0;
  bl[0] = BOOTLOADER_SIGNATURE;
  bl[1] = BOOTLOADER_SIGNATURE ^ 0xFF;
  for (int i = 2; i <= 4; i++) bl[i] = regs[i];
}

namespace {

void run_command(Board &b, uint8_t code) {
  uint8_t lo = b.regs[REG_PARAM_LO], hi = b.regs[REG_PARAM_HI];
  auto set16 = [&](int reg) {
    b.regs[reg] = lo;
    b.regs[reg + 1] = hi;
  };
  switch (code) {
    case CMD_SET_DELAY: b.delay_s = lo; break;
    case CMD_SLEEP: b.pending = {{"action", "sleep"}, {"delay_s", b.delay_s}}; break;
    case CMD_POWER_CYCLE: b.pending = {{"action", "power_cycle"}, {"delay_s", b.delay_s}}; break;
    case CMD_SET_ADDRESS:
      b.address = lo & 0x7F;
      b.regs[REG_I2C_ADDR] = uint8_t(b.address);
      break;
    case CMD_ENTER_BOOTLOADER:
      b.bootloader = true;
      for (int i = 2; i <= 4; i++) b.bl[i] = b.regs[i];
      break;
    case CMD_CLEAR_ERRORS: b.regs[REG_ERROR_FLAGS] = 0; break;
    case CMD_SET_SOLAR_WAKE: set16(REG_SOLAR_WAKE_V); break;
    case CMD_SET_BATTERY_WAKE: set16(REG_BATTERY_WAKE_V); break;
    case CMD_SET_CHARGE_VOLTAGE: set16(REG_CHARGE_VOLTAGE); break;
    case CMD_SET_CHARGE_CURRENT: set16(REG_CHARGE_CURRENT); break;
    case CMD_SET_CHARGER: b.regs[REG_CHARGER] = lo; break;
    case CMD_SET_FAN: b.regs[REG_FAN] = lo; break;
    case CMD_SET_IO_DIRECTION: b.regs[REG_IO_DIRECTION] = lo; break;
    case CMD_SET_IO_OUTPUT: b.regs[REG_IO_OUTPUT] = lo; break;
    case CMD_SET_WAKE_SOURCES: b.regs[REG_WAKE_SOURCES] = lo; break;
    default: break;  // unknown codes are ignored by the firmware
  }
}

void app_register_write(Board &b, uint8_t reg, uint8_t value) {
  bool writable = reg >= REG_GUARD_1 && reg <= REG_COMMAND;
  if (writable) b.regs[reg] = value;
  if (reg == REG_COMMAND) {
    b.guard_step = 1;
  } else if (reg == REG_GUARD_1 && b.guard_step == 1 && value == GUARD_1) {
    b.guard_step = 2;
  } else if (reg == REG_GUARD_2 && b.guard_step == 2 && value == GUARD_2) {
    b.guard_step = 0;
    run_command(b, b.regs[REG_COMMAND]);
  } else {
    b.guard_step = 0;
  }
}

void bl_control(Board &b, uint8_t opcode) {
  std::string key = board_page_key(b.bl[BL_REG_HDR0], b.bl[BL_REG_HDR1], b.bl[BL_REG_HDR2]);
  uint8_t *page = b.bl + BL_REG_PAGE;
  if (opcode == BL_WRITE_PAGE) {
    uint8_t stored[BL_PAGE_SIZE];
    for (int i = 0; i < BL_PAGE_SIZE; i++) stored[i] = page[i];
    ++b.pages_stored;
    for (const CorruptPageWrite &c : b.corrupt_page_writes)
      if (c.nth == b.pages_stored && c.byte >= 0 && c.byte < BL_PAGE_SIZE) stored[c.byte] ^= 0x01;
    b.pages[key] = to_hex(stored, BL_PAGE_SIZE);
  } else if (opcode == BL_READ_PAGE) {
    auto it = b.pages.find(key);
    for (int i = 0; i < BL_PAGE_SIZE; i++)
      page[i] = it == b.pages.end()
                    ? 0xFF
                    : uint8_t(hex_digit(it->second[2 * i]) << 4 | hex_digit(it->second[2 * i + 1]));
  } else if (opcode == BL_EXIT) {
    b.bootloader = false;
    if (b.fw_rev_after_update) b.regs[REG_FW_REV] = uint8_t(*b.fw_rev_after_update);
  }
}

}  // namespace

void Board::write(const std::vector<uint8_t> &bytes) {
  uint8_t prefix = bootloader ? BOOTLOADER_READ_PREFIX : APP_READ_PREFIX;
  if (bytes.size() == 2 && bytes[0] == prefix) {
    pointer = bytes[1];
    guard_step = 0;
    return;
  }
  if (bytes.size() < 2) {
    guard_step = 0;
    return;
  }
  uint8_t reg = bytes[0], value = bytes[1];
  if (!bootloader) {
    app_register_write(*this, reg, value);
    return;
  }
  if (reg < BL_REG_HDR1 || reg >= BL_REGISTER_COUNT) return;
  bl[reg] = value;
  if (reg == BL_REG_CONTROL) bl_control(*this, value);
}

std::vector<uint8_t> Board::read(int n) const {
  std::vector<uint8_t> out;
  int size = bootloader ? BL_REGISTER_COUNT : REGISTER_IMAGE_SIZE;
  const uint8_t *file = bootloader ? bl : regs;
  for (int i = 0; i < n; i++) {
    int r = pointer + i;
    out.push_back(r < size ? file[r] : 0xFF);
  }
  return out;
}
