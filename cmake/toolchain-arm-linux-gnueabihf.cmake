# Raspberry Pi 2, 3, 4 and Zero 2 with a 32-bit OS (ARMv7 and up), through
# Debian's cross compiler (g++-arm-linux-gnueabihf). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TARNLET_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross_common.cmake)
# GCC notes on every std::map instantiation that the ABI of such arguments
# changed in GCC 7.1; nothing here links against code built before that.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
# As for arm64, the tests run against Debian's multiarch runtime (libc6:armhf
# and libstdc++6:armhf), not the cross toolchain's copy: with both on the
# machine, `qemu-arm -L /usr/arm-linux-gnueabihf` loads the cross copy's
# ld.so beside the multiarch libc it finds through /etc/ld.so.cache, and every
# forked child dies of a segmentation fault.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
