#!/usr/bin/env bash
# Installs what is missing, builds, and runs tarnlet on the default simulated
# Pi (the world file demo.json, created on first use), e.g. ./demo.sh -status
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
exec ./build/tarnlet-sim demo.json "$@"
