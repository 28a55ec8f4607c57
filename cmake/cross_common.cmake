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
