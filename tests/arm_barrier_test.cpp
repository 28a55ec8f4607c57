// The memory barrier of a 32-bit ARM build as a function of what the kernel
// reports for the CPU.
#include "platform/arm_barrier.h"

#include <gtest/gtest.h>

namespace {

TEST(ArmBarrier, dmb_from_armv7_on_and_the_cp15_barrier_otherwise) {
  struct Case {
    const char *at_platform;
    ArmBarrier barrier;
  };
  const Case cases[] = {
      {"v6l", ArmBarrier::Cp15},   // Pi 1, Zero: no dmb on an ARM1176
      {"v7l", ArmBarrier::Dmb},    // 32-bit kernel on a Pi 2 to 4
      {"v8l", ArmBarrier::Dmb},    // 32-bit program on a 64-bit kernel
      {nullptr, ArmBarrier::Cp15}, // nothing reported
      {"", ArmBarrier::Cp15},
      {"v5l", ArmBarrier::Cp15},
      {"v10l", ArmBarrier::Dmb},
      {"aarch64", ArmBarrier::Cp15},  // not an ARM platform string
      {"vxl", ArmBarrier::Cp15},
  };
  for (const Case &c : cases)
    EXPECT_EQ(arm_barrier_for(c.at_platform), c.barrier) << (c.at_platform ? c.at_platform : "(missing)");
}

}  // namespace
