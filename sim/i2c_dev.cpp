// The kernel's side of the simulated Pi's I2C bus (world key "kernel"): its
// sysfs view of BSC1's platform device and the adapter node /dev/i2c-N.
//
// sysfs: on a SoC whose ranges put BSC1 on the header (child bus address
// 0x7e000000), BSC1's platform device is named after its physical address
// ("3f804000.i2c"); it has a `driver` link when `kernel.bsc1_bound`, and the
// folder `i2c-N` of its adapter when `kernel.adapter` is N. A Pi 5 has no
// such device; its header bus is just the adapter node. Until the world's
// clock reaches `kernel.probe_us` the driver has not probed: no `driver`
// link, no adapter folder, no node. The device tree's node of BSC1,
// /proc/device-tree/soc/i2c@7e804000, has the `status` of
// `kernel.bsc1_status`.
//
// The node: I2C_FUNCS gives `kernel.funcs` (plain I2C), I2C_TIMEOUT is kept, I2C_SLAVE is
// EBUSY for 0x6F when `kernel.rtc_claimed` (and EINVAL above 0x7F, as the
// kernel has it; the general call address 0 is accepted), and each I2C_RDWR message runs on the
// same wire as a BSC1 transfer (sim/i2c_message.h) at the kernel's default
// 100 kHz, traced as a "write" or "read" entry with "via": "i2c-dev".
//
// Not modelled: the kernel driver's interference with a program that drives
// BSC1's registers beside it (the trace shows such register use), node
// permissions, and a write reaching its device at the start of its wire
// time rather than at its end.
#include "platform/platform.h"

#include "sim/i2c_message.h"
#include "sim/join.h"
#include "sim/scheduler.h"
#include "sim/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr uint32_t HEADER_BSC_CHILD_ADDRESS = 0x7e000000;
constexpr uint32_t BCM2712_CHILD_ADDRESS = 0x7c000000;
constexpr uint32_t BSC1_OFFSET = 0x804000;
constexpr int RTC_ADDR = 0x6F;
// The kernel's bus speed: 100 kHz, nine bit times a byte, the address byte
// included, and one bit time each for the start and the stop.
constexpr int64_t BIT_US = 10;

// BSC1's platform device name on this world's SoC, or "" when it has none.
std::string bsc1_device() {
  const World &w = sim->world;
  const auto &r = w.soc_ranges;
  if (!w.has_ranges || r.size() < 3 || r[0] != HEADER_BSC_CHILD_ADDRESS) return "";
  uint32_t base = r[1];
  if (base == 0) {
    if (r.size() < 4) return "";
    base = r[2];
  }
  char name[24];
  snprintf(name, sizeof name, "%08x.i2c", unsigned(base + BSC1_OFFSET));
  return name;
}

bool is_bsc1(const char *device) {
  std::string name = bsc1_device();
  return device && !name.empty() && name == device;
}

SimAdapterFd *node(int fd) {
  for (SimAdapterFd &a : sim->adapter_fds)
    if (a.fd == fd) return &a;
  return nullptr;
}

}  // namespace

// The device tree names the SoC the ranges describe; only a BCM2712's name
// is ever asked for.
bool platform_dt_compatible(const char *name) {
  const World &w = sim->world;
  bool bcm2712 = w.has_ranges && !w.soc_ranges.empty() && w.soc_ranges[0] == BCM2712_CHILD_ADDRESS;
  return bcm2712 && std::string(name) == "brcm,bcm2712";
}

namespace {

// Whether the kernel has got as far as probing BSC1 (kernel.probe_us).
bool probed() {
  const KernelI2c &k = sim->world.kernel;
  if (!k.has_probe_us) return true;
  SimAccess access;
  return sim_unix_us() >= k.probe_us;
}

}  // namespace

// BSC1's node, named after its bus address: "soc/i2c@7e804000".
bool platform_dt_node_status(const char *node, char *out, size_t size) {
  if (size == 0 || bsc1_device().empty()) return false;
  char name[32];
  snprintf(name, sizeof name, "soc/i2c@%08x", unsigned(HEADER_BSC_CHILD_ADDRESS + BSC1_OFFSET));
  if (std::string(node) != name) return false;
  const KernelI2c &k = sim->world.kernel;
  std::string status = !k.bsc1_status_given ? (k.bsc1_bound ? "okay" : "disabled") : k.bsc1_status;
  if (k.bsc1_status_none) status = "";
  snprintf(out, size, "%s", status.c_str());
  return true;
}

bool platform_i2c_device_bound(const char *device) {
  return is_bsc1(device) && sim->world.kernel.bsc1_bound && probed();
}

int platform_i2c_device_adapter(const char *device) {
  return is_bsc1(device) && probed() ? sim->world.kernel.adapter : -1;
}

int platform_i2c_open(int adapter, int *fd) {
  *fd = -1;
  if (adapter < 0 || adapter != sim->world.kernel.adapter || !probed()) return ENOENT;
  int opened = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (opened < 0) return errno;
  sim->adapter_fds.push_back({opened});
  *fd = opened;
  return 0;
}

void platform_i2c_close(int fd) {
  auto &fds = sim->adapter_fds;
  auto it = std::find_if(fds.begin(), fds.end(), [fd](const SimAdapterFd &a) { return a.fd == fd; });
  if (it == fds.end()) return;
  close(fd);
  fds.erase(it);
}

int platform_i2c_funcs(int fd, unsigned long *funcs) {
  if (!node(fd)) return EBADF;
  *funcs = sim->world.kernel.funcs;
  return 0;
}

int platform_i2c_set_timeout(int fd, int tens_of_ms) {
  SimAdapterFd *n = node(fd);
  if (!n) return EBADF;
  if (tens_of_ms < 0) return EINVAL;
  n->timeout_10ms = tens_of_ms;
  return 0;
}

int platform_i2c_check_address(int fd, int address) {
  if (!node(fd)) return EBADF;
  // The kernel refuses only addresses above 0x7F: 0, the general call, is
  // taken as any other (Debian's 6.1 kernel).
  if (address < 0 || address > 0x7F) return EINVAL;
  if (address == RTC_ADDR && sim->world.kernel.rtc_claimed) return EBUSY;
  return 0;
}

int platform_i2c_transfer(int fd, int address, bool read, uint8_t *bytes, int length) {
  SimAdapterFd *n = node(fd);
  if (!n) return EBADF;
  if (length < 0 || address < 0 || address > 0x7F) return EINVAL;
  int64_t index, t_us;
  FaultEffect effect;
  std::vector<uint8_t> data(bytes, bytes + length);
  int timeout_10ms = n->timeout_10ms;
  {
    SimAccess access;
    index = sim->bus.reserve();
    t_us = sim_unix_us();
    effect = i2c_message_run(sim->bus, address, read, &data, sim_elapsed_ns() / 1000);
  }
  // The wire time up to the end, or to the failure: an address NACK ends
  // after the address byte, a transfer that never ends at the timeout.
  int64_t us = 2 * BIT_US + 9 * BIT_US * (1 + (effect.outcome == Outcome::Ok ? length : 0));
  if (effect.outcome == Outcome::Stall) us = int64_t(timeout_10ms) * 10000;
  sim_pass_time(unsigned(us));
  SimAccess access;
  if (read && effect.outcome == Outcome::Ok) std::copy(data.begin(), data.end(), bytes);
  if (index >= 0) {
    nlohmann::json entry = {{"op", read ? "read" : "write"},
                            {"t_us", t_us},
                            {"addr", address},
                            {"bytes", read && effect.outcome != Outcome::Ok ? std::vector<uint8_t>{} : data},
                            {"result", outcome_name(effect.outcome)},
                            {"via", "i2c-dev"},
                            {"adapter", sim->world.kernel.adapter},
                            {"msg", 0},
                            {"pid", sim->bus.pid},
                            {"end_us", sim_unix_us()}};
    sim->bus.write_entry(index, entry);
  }
  sim->adapter_cut_due = effect.power_cut;
  sim_power_cut_if_due();
  return i2c_message_errno(effect.outcome);
}
