// Where the real platform finds the operating system's files. The shipped
// tool never changes these; the transaction-frame benchmark points them at
// substitutes in a scratch folder so that it runs without a Pi or root's
// files.
#pragma once

struct RealPlatformPaths {
  const char *ranges = "/proc/device-tree/soc/ranges";
  const char *compatible = "/proc/device-tree/compatible";
  const char *mem = "/dev/mem";
  const char *platform_devices = "/sys/bus/platform/devices/";  // with its trailing slash
  const char *i2c_node = "/dev/i2c-";                           // followed by N
  const char *lock_dir = "/run/lock/";  // with its trailing slash
  const char *sem_prefix = "";          // put before every semaphore name
};

extern RealPlatformPaths real_platform_paths;
