#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on the simulated Pi;
# then the same suite under the sanitizers, the fuzzers for a bounded time and
# a few commands under valgrind.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
(cd build && ctest -j"$jobs" --output-on-failure --timeout 300)
./scripts/sanitize.sh
./scripts/fuzz.sh
./scripts/valgrind.sh
