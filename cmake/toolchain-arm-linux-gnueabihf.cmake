# Raspberry Pi 2, 3, 4 and Zero 2 with a 32-bit OS (ARMv7 and up), through
# Debian's cross compiler (g++-arm-linux-gnueabihf). Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TARNLET_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross_common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${TARNLET_TRIPLET})
