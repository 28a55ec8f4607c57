# Raspberry Pi 1 and Zero (ARM1176, ARMv6 with VFP), through Debian's armhf
# cross compiler. Only the tool's own code is ARMv6 here: Debian's armhf C and
# C++ libraries are ARMv7, so the result shows the generated code (the barrier)
# and is not a binary for a Pi 1.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-arm-linux-gnueabihf.cmake)
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi -march=armv6 -marm -mfpu=vfp -mfloat-abi=hard")
# Debian's armhf libraries are built for ARMv7: the tool alone, without the
# MQTT bridge, which would link libmosquitto's ARMv7 code.
set(TARNLET_MQTT OFF)
