#!/usr/bin/env bash
# Cross-builds tarnlet for the Pi and checks it on this machine:
#   arm64 and armhf: the whole test suite, run under qemu-user;
#   armv6 (Pi 1, Zero): the tool only, and the barrier instructions in it.
# Usage: scripts/cross-test.sh [arm64] [armhf] [armv6]   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(arm64 armhf armv6)

for target in "${targets[@]}"; do
  case $target in
    arm64) toolchain=aarch64-linux-gnu sim=ON ;;
    armhf) toolchain=arm-linux-gnueabihf sim=ON ;;
    armv6) toolchain=armv6-linux-gnueabihf sim=OFF ;;
    *) echo "cross: unknown target $target"; exit 2 ;;
  esac
  start=$(date +%s)
  dir=build-$target
  echo "== $target: build ($toolchain)"
  # The tool's optimisation, without the debug information that would double
  # the compile time of a build nobody steps through.
  cmake -S . -B "$dir" -DTARNLET_WERROR=ON -DTARNLET_BUILD_SIM=$sim \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$toolchain.cmake" >/dev/null
  cmake --build "$dir" -j"$jobs" >/dev/null
  built=$(date +%s)
  echo "== $target: tests"
  if ! (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 300); then
    echo "cross: $target FAILED"
    exit 1
  fi
  echo "cross: $target passed (build $((built - start)) s, tests $(($(date +%s) - built)) s)"
done
