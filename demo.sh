#!/usr/bin/env bash
# Runs tarnlet on the default simulated Pi (the world file demo.json, created
# on first use), e.g. ./demo.sh -status. The first call installs what is
# missing and builds the simulator, saying so in one line on standard error;
# later calls run it at once, and rebuild it (quietly) only when a source file
# is newer than it. Beside demo.json it writes demo-firmware.bin when that is
# missing, a firmware image for the simulated board:
# ./demo.sh -fw_update demo-firmware.bin
set -euo pipefail
cd "$(dirname "$0")"
sim=build/tarnlet-sim
firmware_tool=build/tarnlet-demo-firmware
firmware=demo-firmware.bin

# Every folder the build takes in, as the top-level CMakeLists.txt names it.
sources() {
  echo CMakeLists.txt cmake
  sed -n 's/^[[:space:]]*add_subdirectory(\([^) ]*\).*/\1/p' CMakeLists.txt
}

stale() {
  [ -x "$sim" ] && [ -x "$firmware_tool" ] || return 0
  # shellcheck disable=SC2046
  [ -n "$(find $(sources) -newer "$sim" -print -quit)" ]
}

if stale; then
  ./scripts/setup.sh --no-build
  [ -x "$sim" ] ||
    echo "demo.sh: building the simulated Pi, $sim and $firmware_tool (first run only; later runs start at once)" >&2
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { [ -f build/CMakeCache.txt ] || cmake -S . -B build -DTARNLET_WERROR=ON; } >"$log" 2>&1 ||
    ! cmake --build build --target tarnlet-sim tarnlet-demo-firmware -j"$(nproc 2>/dev/null || echo 2)" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "demo.sh: the simulator did not build" >&2
    exit 1
  fi
  rm -f "$log"
  trap - EXIT
  # A change that leaves the simulator as it was (a test, a fuzzer) does not
  # relink it: mark it as up to date, so the next call runs at once.
  touch "$sim" "$firmware_tool"
fi
if [ ! -e "$firmware" ]; then
  "$firmware_tool" "$firmware.tmp"
  mv "$firmware.tmp" "$firmware"
fi
exec "$sim" demo.json "$@"
