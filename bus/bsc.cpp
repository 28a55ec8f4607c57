// Transfers on the BSC1 controller. The controller is enabled and started
// by each transfer; the opening only routes the pins and programs the
// target.
#include "bus/bsc.h"

#include "bus/bcm2835.h"
#include "bus/peripheral_window.h"
#include "bus/run_state.h"
#include "platform/platform.h"

namespace {

constexpr unsigned WRITE_POLL_US = 200;
constexpr int WRITE_POLL_LIMIT = 5000;
constexpr unsigned READ_POLL_US = 500;
constexpr int READ_POLL_LIMIT = 2000;

volatile uint32_t *bsc1() { return run_state.window.bsc1; }
uint32_t status() { return reg_read32(bsc1(), BSC_S); }

// The failure the status shows: CLKT, else ERR (a NACK), else none.
TransferFault status_fault(uint32_t s) {
  if (s & BSC_S_CLKT) return TransferFault::ClockStretch;
  if (s & BSC_S_ERR) return TransferFault::Nack;
  return TransferFault::None;
}

// One pause of a transfer's status poll, and the failure it ends with: it
// has used up its polls, or the controller shows a NACK or a clock-stretch
// timeout.
TransferFault poll_pause_fault(unsigned pause_us, int limit, int &polls) {
  platform_usleep(pause_us);
  if (++polls > limit) return TransferFault::Stall;
  return status_fault(status());
}

// The SCL divider ignores the profile's timeout clock. Once a BCM2711
// device tree has been seen the tool runs the bus at 160 kHz nominal
// instead of 200.
uint32_t clock_divider() {
  uint32_t rate = run_state.window.two_cell_parent ? 160000 : 200000;
  return (BSC_CORE_CLOCK_HZ / rate) & 0xFFFE;
}

// DEL must stay below half the divider (bus/bcm2835.h). The kernel's
// i2c-bcm2835 driver leaves DEL set for its own, larger divider, so DEL is
// programmed with DIV every time, as the kernel does it: DIV/16 and DIV/4.
// That keeps the delays a fixed share of the SCL period for any divider
// (the reset value, 48 cycles, would not scale) and gives the board the
// same timing whether the kernel or the tool drives the bus.
uint32_t data_delay(uint32_t div) { return (div / 16) << 16 | div / 4; }

uint32_t clock_stretch_ticks(const BusProfile &p) {
  int period = p.timeout_scl_hz != 0 ? 1000000 / p.timeout_scl_hz : 0;
  if (period == 0) period = 1;
  unsigned ticks = unsigned(p.timeout_us) / unsigned(period);
  return ticks >= 0x10000 ? 0xFFFF : ticks;
}

void start_transfer(int length, uint32_t control) {
  reg_set_bits(bsc1(), BSC_C, BSC_C_CLEAR, BSC_C_CLEAR);
  reg_write32(bsc1(), BSC_S, BSC_S_CLKT | BSC_S_ERR | BSC_S_DONE);
  reg_write32(bsc1(), BSC_DLEN, uint32_t(length));
  reg_write32(bsc1(), BSC_C, control);
}

BeginOutcome begin(const BusProfile &profile) {
  peripheral_window_close();
  switch (peripheral_window_open()) {
    case WindowOpen::Opened: break;
    case WindowOpen::Failed: return {BeginFault::Said, 0};
    case WindowOpen::Refused: return {BeginFault::MapRefused, 0};
  }
  gpio_set_function(GPIO_SDA1, GPIO_FSEL_ALT0);
  gpio_set_function(GPIO_SCL1, GPIO_FSEL_ALT0);
  reg_write32(bsc1(), BSC_A, uint32_t(profile.address) & 0xFF);
  const uint32_t div = clock_divider() & 0xFFFF;
  reg_write32(bsc1(), BSC_DIV, div);
  reg_write32(bsc1(), BSC_DEL, data_delay(div));
  reg_write32(bsc1(), BSC_CLKT, clock_stretch_ticks(profile));
  return {};
}

TransferOutcome write(const uint8_t *bytes, int length) {
  start_transfer(length, BSC_C_I2CEN | BSC_C_ST);
  TransferFault fault;
  int polls = 0;
  int next = 0;
  for (;;) {
    while (next < length && (status() & BSC_S_TXD)) reg_write32(bsc1(), BSC_FIFO, bytes[next++]);
    // A NACK sets ERR and DONE together: DONE alone does not mean sent.
    uint32_t s = status();
    if (s & BSC_S_DONE) {
      fault = status_fault(s);
      break;
    }
    fault = poll_pause_fault(WRITE_POLL_US, WRITE_POLL_LIMIT, polls);
    if (fault != TransferFault::None) break;
  }
  reg_write32(bsc1(), BSC_S, BSC_S_DONE);
  return {fault, 0};
}

TransferOutcome read(uint8_t *buffer, int length) {
  start_transfer(length, BSC_C_I2CEN | BSC_C_ST | BSC_C_READ);
  TransferFault fault;
  int polls = 0;
  int next = 0;
  for (;;) {
    while (next < length && (status() & BSC_S_RXD)) buffer[next++] = reg_read32(bsc1(), BSC_FIFO) & 0xFF;
    // The last byte is in: DONE may still be on its way, and is not needed.
    if (next >= length) {
      fault = TransferFault::None;
      break;
    }
    fault = poll_pause_fault(READ_POLL_US, READ_POLL_LIMIT, polls);
    if (fault != TransferFault::None) break;
  }
  reg_write32(bsc1(), BSC_S, BSC_S_DONE);
  return {fault, 0};
}

const char *failure_text(const TransferOutcome &failure) {
  switch (failure.fault) {
    case TransferFault::Nack: return "NACK";
    case TransferFault::ClockStretch: return "clock-stretch timeout";
    case TransferFault::Stall: return "stall";
    case TransferFault::Errno:
    case TransferFault::None: break;
  }
  return "no failure";
}

bool claimed(int, bool) { return false; }

}  // namespace

const BusWay BSC_WAY = {begin, write, read, failure_text, claimed};

void bsc_say_refused() { peripheral_window_say_refused(); }
