// A Pi whose kernel owns the I2C bus, built with umockdev for the real
// tarnlet binary: the sysfs entries of BSC1's platform device and its
// adapter (or a Pi 5's), the device tree's ranges under /proc, and the node
// /dev/i2c-1, whose ioctls an in-process handler answers from the
// simulator's own board and RTC models on the simulator's wire.
//
// Programs run under umockdev-wrapper, which preloads umockdev's library so
// that their /sys, /dev and /proc lead into the testbed.
#pragma once

#include "sim/bus.h"
#include "sim/world.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

struct _UMockdevTestbed;
struct _UMockdevIoctlBase;
struct _UMockdevIoctlClient;

enum class TestbedPi {
  Pi3Bound,  // BCM2837, i2c-bcm2835 bound to 3f804000.i2c, its adapter i2c-1
  Pi5,       // BCM2712: the header's bus is the RP1's, /dev/i2c-1
  // A Pi 5 whose soc node is soc@107c000000: no /proc/device-tree/soc, only
  // the device tree's compatible names tell the SoC.
  Pi5SocNodeElsewhere,
};

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class I2cTestbed {
 public:
  // `world` as a world file gives it: "boards", "rtc", "faults" (and
  // "kernel.rtc_claimed"); the rest is the testbed's. Beyond the world
  // file's keys, "kernel.claimed" lists more addresses a kernel driver has.
  I2cTestbed(TestbedPi pi, const nlohmann::json &world);
  ~I2cTestbed();
  I2cTestbed(const I2cTestbed &) = delete;
  I2cTestbed &operator=(const I2cTestbed &) = delete;

  // Runs `program args...` under umockdev-wrapper in the testbed.
  ProgramRun run(const std::string &program, const std::vector<std::string> &args);
  ProgramRun run_tarnlet(const std::vector<std::string> &args);

  // What the handler saw, one line a call or message, since the last take:
  //   "funcs"  "timeout 100"  "slave 0x6f busy"  "slave 0x40"
  //   "rdwr 1 write 0x40 40 00 ok"  "rdwr 1 read 0x40 n=72 ok"
  // ("rdwr N": a call of N messages, then one line a message).
  std::vector<std::string> take_seen();
  // The board models as the wire left them.
  const Board &board(size_t i);

  // One ioctl of a client, on umockdev's worker thread.
  bool handle(_UMockdevIoctlClient *client);

 private:
  _UMockdevTestbed *testbed_ = nullptr;
  _UMockdevIoctlBase *handler_ = nullptr;
  std::string root_;
  std::mutex mutex_;
  World world_;
  SimBus bus_;
  std::vector<unsigned long> claimed_;  // I2C_SLAVE answers EBUSY
  std::vector<std::string> seen_;
};
