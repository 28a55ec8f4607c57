# Raspberry Pi 3, 4, 400, Zero 2 and CM4 with a 64-bit OS, through Debian's
# cross compiler (g++-aarch64-linux-gnu). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TARNLET_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross_common.cmake)
# The tests run against Debian's multiarch runtime for arm64 (libc6:arm64 and
# libstdc++6:arm64, at the paths a Pi's own Debian has them), not the cross
# toolchain's copy under /usr/aarch64-linux-gnu: under qemu-aarch64 7.2 every
# fork of a program loaded from that copy spins in the child before its first
# system call. scripts/setup.sh adds the architecture and installs them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
