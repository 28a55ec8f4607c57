// Transfers on the BSC1 controller. The controller is enabled and started
// by each transfer; bsc_begin only routes the pins and programs the target.
#include "bus/bus.h"

#include "bus/bcm2835.h"
#include "bus/peripheral_window.h"
#include "platform/platform.h"

namespace {

constexpr unsigned WRITE_POLL_US = 200;
constexpr int WRITE_POLL_LIMIT = 5000;
constexpr unsigned READ_POLL_US = 500;
constexpr int READ_POLL_LIMIT = 2000;

volatile uint32_t *bsc1() { return peripheral_window.bsc1; }
uint32_t status() { return reg_read32(bsc1(), BSC_S); }

BscFailure last_failure = BscFailure::None;

// True, with the failure's kind kept, when the status shows ERR or CLKT.
bool status_fails(uint32_t s) {
  if (s & BSC_S_CLKT)
    last_failure = BscFailure::ClockStretch;
  else if (s & BSC_S_ERR)
    last_failure = BscFailure::Nack;
  else
    return false;
  return true;
}

// One pause of a transfer's status poll. True when the transfer has failed:
// it has used up its polls, or the controller shows a NACK or a clock-stretch
// timeout.
bool poll_pause_fails(unsigned pause_us, int limit, int &polls) {
  platform_usleep(pause_us);
  if (++polls > limit) {
    last_failure = BscFailure::Stall;
    return true;
  }
  return status_fails(status());
}

// The SCL divider ignores the profile's speed. Once a BCM2711 device tree
// has been seen the tool runs the bus at 160 kHz nominal instead of 200.
uint32_t clock_divider() {
  uint32_t rate = peripheral_window.two_cell_parent ? 160000 : 200000;
  return (BSC_CORE_CLOCK_HZ / rate) & 0xFFFE;
}

// DEL (FEDL bits 31:16, REDL bits 15:0) must stay below half the divider,
// or the controller garbles bits and reports false NACKs. The kernel's
// i2c-bcm2835 driver leaves DEL set for its own, larger divider, so DEL is
// programmed with DIV every time, as the kernel does it: DIV/16 and DIV/4.
// That keeps the delays a fixed share of the SCL period for any divider
// (the reset value, 48 cycles, would not scale) and gives the board the
// same timing whether the kernel or the tool drives the bus.
constexpr uint32_t BSC_DEL = 0x18;

uint32_t data_delay(uint32_t div) { return (div / 16) << 16 | div / 4; }

uint32_t clock_stretch_ticks(const BusProfile &p) {
  int period = p.speed_hz != 0 ? 1000000 / p.speed_hz : 0;
  if (period == 0) period = 1;
  unsigned ticks = unsigned(p.timeout_us) / unsigned(period);
  return ticks >= 0x10000 ? 0xFFFF : ticks;
}

void start_transfer(int length, uint32_t control) {
  last_failure = BscFailure::None;
  reg_set_bits(bsc1(), BSC_C, BSC_C_CLEAR, BSC_C_CLEAR);
  reg_write32(bsc1(), BSC_S, BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
  reg_write32(bsc1(), BSC_DLEN, uint32_t(length));
  reg_write32(bsc1(), BSC_C, control);
}

}  // namespace

BscFailure bsc_last_failure() { return last_failure; }

const char *bsc_failure_name(BscFailure failure) {
  switch (failure) {
    case BscFailure::Nack: return "NACK";
    case BscFailure::ClockStretch: return "clock-stretch timeout";
    case BscFailure::Stall: return "stall";
    case BscFailure::None: break;
  }
  return "no failure";
}

Status bsc_begin(const BusProfile &profile) {
  peripheral_window_close();
  if (peripheral_window_open() != 0) return 1;
  gpio_set_function(GPIO_SDA1, GPIO_FSEL_ALT0);
  gpio_set_function(GPIO_SCL1, GPIO_FSEL_ALT0);
  reg_write32(bsc1(), BSC_A, uint32_t(profile.address) & 0xFF);
  const uint32_t div = clock_divider() & 0xFFFF;
  reg_write32(bsc1(), BSC_DIV, div);
  reg_write32(bsc1(), BSC_DEL, data_delay(div));
  reg_write32(bsc1(), BSC_CLKT, clock_stretch_ticks(profile));
  return 0;
}

Status bsc_write(const uint8_t *bytes, int length) {
  start_transfer(length, BSC_C_I2CEN | BSC_C_ST);
  Status result;
  int polls = 0;
  int next = 0;
  for (;;) {
    while (next < length && (status() & BSC_S_TXD)) reg_write32(bsc1(), BSC_FIFO, bytes[next++]);
    // A NACK sets ERR and DONE together: DONE alone does not mean sent.
    uint32_t s = status();
    if (s & BSC_S_DONE) {
      result = status_fails(s) ? 1 : 0;
      break;
    }
    if (poll_pause_fails(WRITE_POLL_US, WRITE_POLL_LIMIT, polls)) {
      result = 1;
      break;
    }
  }
  reg_write32(bsc1(), BSC_S, BSC_S_DONE);
  return result;
}

Status bsc_read(uint8_t *buffer, int length) {
  start_transfer(length, BSC_C_I2CEN | BSC_C_ST | BSC_C_READ);
  Status result;
  int polls = 0;
  int next = 0;
  for (;;) {
    while (next < length && (status() & BSC_S_RXD)) buffer[next++] = reg_read32(bsc1(), BSC_FIFO) & 0xFF;
    // The last byte is in: DONE may still be on its way, and is not needed.
    if (next >= length) {
      result = 0;
      break;
    }
    if (poll_pause_fails(READ_POLL_US, READ_POLL_LIMIT, polls)) {
      result = 1;
      break;
    }
  }
  reg_write32(bsc1(), BSC_S, BSC_S_DONE);
  return result;
}
