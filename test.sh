#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on the simulated Pi.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)
cd build
ctest -j"$jobs" --output-on-failure --timeout 300
