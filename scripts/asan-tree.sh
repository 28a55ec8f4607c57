#!/usr/bin/env bash
# Configures ./build-asan, the one instrumented build tree: clang-14 with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# hooks on everything, at -O1. It holds the whole suite (sanitize.sh) and
# the libFuzzer targets (fuzz.sh); one tree serves both, so the code is built
# with instrumentation once. Builds the targets named, or everything.
# Usage: scripts/asan-tree.sh [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
./scripts/setup.sh clang-14 libclang-rt-14-dev >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake -S . -B build-asan -DTARNLET_FUZZ=ON -DTARNLET_WERROR=ON -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  >"$log" 2>&1 || { cat "$log"; exit 1; }
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build-asan -j"$jobs" "${targets[@]}" >"$log" 2>&1 ||
  { tail -40 "$log"; echo "build-asan: build FAILED"; exit 1; }
