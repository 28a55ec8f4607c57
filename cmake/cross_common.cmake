# Shared by the toolchain files: Debian's cross compiler for TARNLET_TRIPLET,
# its libraries under /usr/<triplet>, and the build machine's tools.
set(CMAKE_C_COMPILER ${TARNLET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARNLET_TRIPLET}-g++)
set(CMAKE_OBJDUMP ${TARNLET_TRIPLET}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${TARNLET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# Header-only packages (nlohmann-json) are found where the build machine has them.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config for the Pi's architecture: pkgconf's wrapper for the triplet
# (pkgconf:<arch>), which reads that architecture's .pc files. Without it the
# libraries found through pkg-config (libmosquitto for the MQTT bridge) are
# looked for no further and what needs them is not built.
find_program(TARNLET_CROSS_PKG_CONFIG ${TARNLET_TRIPLET}-pkg-config)
if(TARNLET_CROSS_PKG_CONFIG)
  set(PKG_CONFIG_EXECUTABLE ${TARNLET_CROSS_PKG_CONFIG} CACHE FILEPATH "pkg-config for the target")
else()
  set(TARNLET_MQTT OFF)
endif()
