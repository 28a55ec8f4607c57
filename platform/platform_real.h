// Where the real platform finds the operating system's files. The shipped
// tool never changes these; the transaction-frame benchmark points them at
// substitutes in a scratch folder so that it runs without a Pi or root's
// files.
#pragma once

#include "platform/platform.h"

struct RealPlatformPaths {
  const char *ranges = PLATFORM_RANGES_PATH;
  const char *compatible = "/proc/device-tree/compatible";
  const char *device_tree = "/proc/device-tree/";  // with its trailing slash
  const char *mem = PLATFORM_MEM_PATH;
  const char *platform_devices = "/sys/bus/platform/devices/";  // with its trailing slash
  const char *i2c_node = "/dev/i2c-";                           // followed by N
  const char *lock_dir = "/run/lock/";  // with its trailing slash
  const char *sem_prefix = "";          // put before every semaphore name
  const char *rtc_offset = PLATFORM_RTC_OFFSET_PATH;
  const char *timesync_clock = PLATFORM_TIMESYNC_CLOCK_PATH;
  // Added to the mapping's flags: the benchmark's MAP_POPULATE makes its
  // regular-file stand-in build its page tables at once, as /dev/mem does.
  int mem_map_flags = 0;
};

extern RealPlatformPaths real_platform_paths;

// The memory barrier the register accessors run on this CPU: "dmb", "cp15"
// (an ARMv6 build on an ARMv6 CPU) or "fence" (not ARM).
const char *platform_barrier_name();
