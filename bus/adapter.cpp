#include "bus/adapter.h"

#include "bus/diagnostics.h"
#include "bus/run_state.h"
#include "platform/platform.h"

#include <linux/i2c.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The kernel's i2c-bcm2835 and DesignWare drivers give up on a transfer
// after the adapter's timeout; one second, in units of 10 ms, is what the
// BSC1 transfers' poll limits come to.
constexpr int TRANSFER_TIMEOUT_10MS = 100;

// Messages carry 7-bit addresses (BUS_ADDRESS_MASK), as BSC1's A register
// holds them.

RunState::Adapter &node() { return run_state.adapter; }

// "/dev/i2c-N", or "/dev/i2c-N: what to 0xAA".
void node_name(char (&out)[64], const char *what, int address) {
  if (what) snprintf(out, sizeof out, "/dev/i2c-%d: %s 0x%02x", node().number, what, address);
  else snprintf(out, sizeof out, "/dev/i2c-%d", node().number);
}

// A target that does not acknowledge gets EREMOTEIO from the BCM2835 and
// DesignWare drivers, ENXIO or EIO from others; a timeout ETIMEDOUT.
TransferOutcome transfer(bool read, uint8_t *bytes, int length) {
  int error = platform_i2c_transfer(node().fd, node().target, read, bytes, length);
  if (error == 0) return {};
  return {TransferFault::Errno, error};
}

void forget_node() {
  node() = RunState::Adapter{};
  said_forget(Said::AddressClaimed);
}

// 0 when the node is open and runs plain I2C messages, else the errno of
// the failure, remembered for the run.
int open_node() {
  if (node().fd >= 0 || node().open_error != 0) return node().open_error;
  int opened = -1;
  int error = platform_i2c_open(node().number, &opened);
  unsigned long funcs = 0;
  if (error == 0) error = platform_i2c_funcs(opened, &funcs);
  if (error == 0 && (funcs & I2C_FUNC_I2C) == 0) error = EOPNOTSUPP;
  // The timeout is the kernel's default on the adapters known; asking for it
  // only makes sure. An adapter that will not take it keeps its own.
  if (error == 0) platform_i2c_set_timeout(opened, TRANSFER_TIMEOUT_10MS);
  if (error != 0) {
    if (opened >= 0) platform_i2c_close(opened);
    node().open_error = error;
    return error;
  }
  node().fd = opened;
  return 0;
}

bool claimed(int address, bool quiet) {
  address &= BUS_ADDRESS_MASK;
  // No kernel driver can claim the general call address, so 0 is not asked
  // about (the kernel would take I2C_SLAVE 0 all the same: it refuses only
  // addresses above 0x7F, and I2C_RDWR checks none).
  if (address == 0 || open_node() != 0) return false;
  if (platform_i2c_check_address(node().fd, address) != EBUSY) return false;
  if (quiet) return true;
  if (said_first(Said::AddressClaimed, address)) {
    char object[64];
    node_name(object, "address", address);
    diag_errno(object, EBUSY, "a kernel driver has claimed it, and tarnlet leaves it alone");
  }
  return true;
}

BeginOutcome begin(const BusProfile &profile) {
  int error = open_node();
  if (error != 0) return {BeginFault::NoNode, error};
  node().target = profile.address & BUS_ADDRESS_MASK;
  if (claimed(node().target, false)) return {BeginFault::Said, 0};
  return {};
}

// The kernel only reads a write message's buffer.
TransferOutcome write(const uint8_t *bytes, int length) {
  return transfer(false, const_cast<uint8_t *>(bytes), length);
}

TransferOutcome read(uint8_t *buffer, int length) { return transfer(true, buffer, length); }

const char *failure_text(const TransferOutcome &failure) {
  static char text[128];
  snprintf(text, sizeof text, "%s (%s) from /dev/i2c-%d", strerror(failure.error), diag_errno_name(failure.error).text,
           node().number);
  return text;
}

}  // namespace

const BusWay ADAPTER_WAY = {begin, write, read, failure_text, claimed};

void adapter_select(int n) {
  if (n == node().number) return;
  if (node().fd >= 0) platform_i2c_close(node().fd);
  forget_node();
  node().number = n;
}

int adapter_number() { return node().number; }
