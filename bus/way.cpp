// Which way a run takes to the bus, and the calls that follow it there.
//
// `auto`: where the kernel owns the bus, through its adapter; elsewhere
// BSC1 through /dev/mem. The kernel owns the bus when its
// i2c-bcm2835 driver is bound to BSC1 (the platform device named after
// BSC1's physical address has a `driver` link in sysfs; its adapter is the
// `i2c-N` folder beside it), and on a Pi 5, whose header bus belongs to the
// RP1 chip and is /dev/i2c-1 with `dtparam=i2c_arm=on`. A kernel that
// refuses to map the peripherals (EPERM: built with CONFIG_IO_STRICT_DEVMEM)
// leaves the adapter as the way, if BSC1 has one.
//
// Early in a boot the driver may not have probed yet: a run that took
// /dev/mem then would race it for the controller (or meet a kernel that
// refuses the mapping). The device tree says what the kernel will do: a
// BSC1 node whose status is "okay" is the kernel's bus, so the run waits a
// bounded time for the driver and its adapter node.
#include "bus/bus.h"

#include "bus/adapter.h"
#include "bus/bcm2835.h"
#include "bus/bsc.h"
#include "bus/bus_way.h"
#include "bus/diagnostics.h"
#include "bus/failure_lines.h"
#include "bus/run_state.h"
#include "bus/soc_ranges.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A Pi 5's header bus with `dtparam=i2c_arm=on`.
constexpr int RP1_HEADER_ADAPTER = 1;

RunState::Way &run() { return run_state.way; }

const char *const LOAD_I2C_DEV = "load the kernel's i2c-dev module (modprobe i2c-dev)";

// How long a run waits for the kernel's driver on a bus the device tree
// gives the kernel: a boot's probe came 5 to 7 s after the clock restore
// started.
constexpr unsigned PROBE_POLL_US = 100000;
constexpr int PROBE_POLLS = 200;  // 20 s

// Whether the device tree enables BSC1's node for the kernel: a status of
// "okay" (or "ok"), or none, which the device tree's rules read as okay.
bool device_tree_enables_bsc1() {
  char node[32], status[32];
  snprintf(node, sizeof node, "soc/i2c@%08x", unsigned(SOC_CHILD_BUS_ADDRESS + BSC1_BLOCK_OFFSET));
  if (!platform_dt_node_status(node, status, sizeof status)) return false;
  return status[0] == 0 || strcmp(status, "okay") == 0 || strcmp(status, "ok") == 0;
}

// Waits until the driver is bound to BSC1 with its adapter and the node
// /dev/i2c-N opens; the adapter's number, or -1 after PROBE_POLLS.
int wait_for_driver() {
  for (int n = 0;; n++) {
    if (platform_i2c_device_bound(run().bsc1_device)) {
      int adapter = platform_i2c_device_adapter(run().bsc1_device);
      int fd = -1;
      int error = adapter >= 0 ? platform_i2c_open(adapter, &fd) : ENOENT;
      if (fd >= 0) platform_i2c_close(fd);
      if (error != ENOENT) return adapter;
    }
    if (n >= PROBE_POLLS) return -1;
    platform_usleep(PROBE_POLL_US);
  }
}

// "/dev/i2c-N": digits only, no sign, no leading zero; N in *number.
bool parse_node(const char *text, int *number) {
  static const char prefix[] = "/dev/i2c-";
  size_t n = sizeof prefix - 1;
  if (strncmp(text, prefix, n) != 0) return false;
  const char *digits = text + n;
  size_t count = strspn(digits, "0123456789");
  if (count == 0 || count > 6 || digits[count] != 0 || (digits[0] == '0' && count > 1)) return false;
  *number = atoi(digits);
  return true;
}

void use_adapter(int number, AdapterBecause why) {
  adapter_select(number);
  run().because = why;
  run().way = &ADAPTER_WAY;
}

void decide() {
  run().decided = true;
  uint32_t bsc1 = 0;
  Soc soc = run().asked == WayAsked::Adapter ? Soc::Unknown : soc_identify(&bsc1);
  if (soc == Soc::Bsc1) snprintf(run().bsc1_device, sizeof run().bsc1_device, "%08x.i2c", unsigned(bsc1));
  bool bound = soc == Soc::Bsc1 && platform_i2c_device_bound(run().bsc1_device);
  switch (run().asked) {
    case WayAsked::Adapter: use_adapter(run().asked_adapter, AdapterBecause::Asked); return;
    case WayAsked::Mem:
      if (bound) {
        char text[256];
        snprintf(text, sizeof text,
                 "warning: the kernel's I2C driver is bound to BSC1 (%s); driving the controller "
                 "beside it can abort the transfers of either (-i2c_bus auto goes through the kernel)",
                 run().bsc1_device);
        if (said_first(Said::MemWithDriver)) diag_say(text);
      }
      run().way = &BSC_WAY;
      return;
    case WayAsked::Auto: break;
  }
  if (soc == Soc::Rp1) {
    use_adapter(RP1_HEADER_ADAPTER, AdapterBecause::Rp1);
  } else if (bound) {
    int n = platform_i2c_device_adapter(run().bsc1_device);
    if (n >= 0) use_adapter(n, AdapterBecause::Bsc1Bound);
    else run().way = nullptr;
  } else if (soc == Soc::Bsc1 && device_tree_enables_bsc1()) {
    int n = wait_for_driver();
    if (n >= 0) {
      use_adapter(n, AdapterBecause::Bsc1Bound);
    } else {
      run().probe_waited_out = true;
      run().way = nullptr;
    }
  } else {
    run().way = &BSC_WAY;
  }
}

// Why the run has no way to the bus, once a run, whatever the text.
void say_no_way(const char *text) {
  if (said_first(Said::NoWay)) diag_say(text);
}

// Why the kernel's bus has no way to it, once a run.
void report_no_way() {
  if (run().probe_waited_out) {
    char text[320];
    snprintf(text, sizeof text,
             "%s: the device tree gives BSC1 to the kernel (status \"okay\"), but its I2C driver and a "
             "/dev/i2c-N node did not come within %d s; load i2c-bcm2835 and i2c-dev, or take "
             "-i2c_bus mem where the kernel does not use the bus",
             run().bsc1_device, int(PROBE_POLLS * (PROBE_POLL_US / 1000) / 1000));
    say_no_way(text);
    return;
  }
  char text[256];
  snprintf(text, sizeof text, "%s: the kernel's I2C driver owns BSC1 but offers no /dev/i2c-N node; %s",
           run().bsc1_device, LOAD_I2C_DEV);
  say_no_way(text);
}

// Why the adapter's node cannot be had, once a run.
void report_no_adapter(int error) {
  char object[64];
  snprintf(object, sizeof object, "/dev/i2c-%d", adapter_number());
  const char *advice = nullptr;
  if (error == EOPNOTSUPP) {
    char text[128];
    snprintf(text, sizeof text, "%s: the adapter does not run plain I2C messages (I2C_FUNCS)", object);
    say_no_way(text);
    return;
  }
  if (error == ENOENT) {
    switch (run().because) {
      case AdapterBecause::Bsc1Bound: advice = LOAD_I2C_DEV; break;
      case AdapterBecause::Rp1:
        advice = "a Raspberry Pi 5 reaches the header's bus only through the kernel: enable it with "
                 "dtparam=i2c_arm=on in the boot configuration";
        break;
      case AdapterBecause::Asked:
      case AdapterBecause::MemRefused: break;
    }
  } else if (error == EACCES) {
    advice = "run tarnlet as root, or as a member of the node's group";
  }
  if (said_first(Said::NoWay)) diag_errno(object, error, advice);
}

// The mapping was refused: the opening through BSC1's adapter, if it has
// one whose node opens; else the refusal stands and the way stays BSC1.
BeginOutcome fall_back_to_adapter(const BusProfile &profile, BeginOutcome refused) {
  int n = run().bsc1_device[0] ? platform_i2c_device_adapter(run().bsc1_device) : -1;
  if (n < 0) return refused;
  use_adapter(n, AdapterBecause::MemRefused);
  BeginOutcome through = run().way->begin(profile);
  if (through.fault != BeginFault::NoNode) return through;
  run().way = &BSC_WAY;
  return refused;
}

}  // namespace

bool bus_set_way(const char *text) {
  int number = -1;
  if (strcmp(text, "auto") == 0) run().asked = WayAsked::Auto;
  else if (strcmp(text, "mem") == 0) run().asked = WayAsked::Mem;
  else if (parse_node(text, &number)) run().asked = WayAsked::Adapter;
  else return false;
  run().asked_adapter = number;
  run().decided = false;
  return true;
}

void bus_way_settle() {
  if (!run().decided) decide();
}

Status bus_begin(const BusProfile &profile) {
  bus_way_settle();
  if (!run().way) {
    report_no_way();
    return Status::Failed;
  }
  BeginOutcome o = run().way->begin(profile);
  if (o.fault == BeginFault::MapRefused && run().asked == WayAsked::Auto) o = fall_back_to_adapter(profile, o);
  switch (o.fault) {
    case BeginFault::None: return Status::Ok;
    case BeginFault::Said: break;
    case BeginFault::MapRefused: bsc_say_refused(); break;
    case BeginFault::NoNode: report_no_adapter(o.error); break;
  }
  return Status::Failed;
}

namespace {

// A transfer's status, its failure kept for bus_failure_text.
Status kept(TransferOutcome o) {
  if (o.fault == TransferFault::None) return Status::Ok;
  run().last_failure = o;
  return Status::Failed;
}

}  // namespace

// Without a way (bus_begin failed) nothing is touched.
Status bus_write(const uint8_t *bytes, int length) {
  return run().way ? kept(run().way->write(bytes, length)) : Status::Failed;
}

Status bus_read(uint8_t *buffer, int length) {
  return run().way ? kept(run().way->read(buffer, length)) : Status::Failed;
}

const char *bus_failure_text() { return run().way ? run().way->failure_text(run().last_failure) : "no failure"; }

int bus_failure_errno() { return run().last_failure.fault == TransferFault::Errno ? run().last_failure.error : 0; }

bool bus_address_claimed(int address) {
  bus_way_settle();
  return run().way && run().way->claimed(address, false);
}

bool bus_kernel_drives(int address) {
  bus_way_settle();
  return run().way && run().way->claimed(address, true);
}
