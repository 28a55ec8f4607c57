// Which memory barrier a 32-bit ARM build of the tool runs, chosen once at
// start from the architecture the kernel reports for the CPU (the auxiliary
// vector's AT_PLATFORM: "v6l" on a Pi 1 or Zero, "v7l" on a 32-bit kernel of
// a Pi 2 to 4, "v8l" for a 32-bit program on a 64-bit kernel).
//
// Why AT_PLATFORM and not the kernel's __kuser_memory_barrier at 0xffff0fa0:
// the helper page exists only on kernels built with CONFIG_KUSER_HELPERS,
// which hardened and some distribution kernels turn off, and a program
// cannot tell beforehand whether it is there (a call into a missing page
// ends the process); it would also cost a call per barrier. AT_PLATFORM is
// set by every ARM kernel, the 64-bit one included for its 32-bit programs,
// and is read once. `dmb` is chosen only for ARMv7 and later; "v6l", a
// missing value and anything unreadable keep the CP15 barrier, which every
// ARMv6 and ARMv7 CPU executes (only ARMv8 traps it, and a kernel on an
// ARMv8 CPU always reports "v7l" or "v8l").
#pragma once

enum class ArmBarrier { Cp15, Dmb };

constexpr ArmBarrier arm_barrier_for(const char *at_platform) {
  if (at_platform == nullptr || at_platform[0] != 'v') return ArmBarrier::Cp15;
  int version = 0;
  const char *p = at_platform + 1;
  if (*p < '0' || *p > '9') return ArmBarrier::Cp15;
  for (; *p >= '0' && *p <= '9' && version < 100; p++) version = version * 10 + (*p - '0');
  return version >= 7 ? ArmBarrier::Dmb : ArmBarrier::Cp15;
}
