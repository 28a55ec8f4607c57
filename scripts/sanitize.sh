#!/usr/bin/env bash
# Builds tarnlet, tarnlet-sim and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-asan and runs the whole suite there.
# Any sanitizer report ends its process with a failure, so the test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
jobs=$(nproc 2>/dev/null || echo 2)
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DTARNLET_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build build-asan -j"$jobs" >&2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest -j"$jobs" --output-on-failure --timeout 600)
echo "sanitizers: build and suite took $((SECONDS - start)) s"
