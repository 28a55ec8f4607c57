#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on the simulated Pi;
# then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the fuzzers for a bounded time, a few commands under valgrind, the cross
# builds for the Pi with their test suites under qemu, the ARMv6 barrier
# check, and the Debian package for this machine, arm64 and armhf with lintian.
#   ./test.sh            everything (what CI runs)
#   ./test.sh --native   the native build and its tests only
set -uo pipefail
cd "$(dirname "$0")"

native_only=false
[ "${1:-}" = "--native" ] && native_only=true

# jq and python3-jsonschema check the JSON documents, promtool (prometheus)
# and prometheus-node-exporter the metrics; umockdev, its library and
# i2c-tools run the real binary on an emulated adapter; nut-server and
# nut-client serve the NUT end-to-end test; strace traces the units'
# programs for their system-call filters; mosquitto, mosquitto-clients and
# openssl serve the MQTT bridge's test; python3-matplotlib draws the energy
# benchmark's picture (bench/energy.py). The cross builds and packages of the
# bridge link the Pi's libmosquitto (libmosquitto-dev:arm64 and :armhf, with
# pkgconf's wrappers for those architectures); the cross stages' tests run on
# the Pi's C and C++ runtimes for both (libc6, libstdc++6).
extra=(man-db groff-base systemd jq python3-jsonschema prometheus prometheus-node-exporter
  umockdev libumockdev-dev i2c-tools pkg-config nut-server nut-client tzdata strace
  mosquitto mosquitto-clients openssl python3-matplotlib)
$native_only || extra+=(clang-14 libclang-rt-14-dev valgrind
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-arm-linux-gnueabi qemu-user
  libc6:arm64 libstdc++6:arm64 libc6:armhf libstdc++6:armhf
  libmosquitto-dev:arm64 pkgconf:arm64 libmosquitto-dev:armhf pkgconf:armhf
  googletest build-essential debhelper dpkg-dev lintian)
./scripts/setup.sh "${extra[@]}" || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
passed=0 failed=0 summary=()
stage_log=$(mktemp)
trap 'rm -f "$stage_log"' EXIT
# Runs one stage; its line in the summary gives its time and, for a stage
# that runs test suites, the tests ctest counted in them (the lines "N% tests
# passed, F tests failed out of T" of its standard output).
stage() {
  local name=$1 start rc tests
  shift
  start=$(date +%s)
  "$@" | tee "$stage_log"
  rc=${PIPESTATUS[0]}
  tests=$(awk '/tests passed, [0-9]+ tests failed out of [0-9]+$/ { n += $NF; f += $(NF - 5) }
               END { if (n) printf " (%d tests, %d failed)", n, f }' "$stage_log")
  summary+=("$name: $([ $rc -eq 0 ] && echo passed || echo FAILED) in $(($(date +%s) - start)) s$tests")
  if [ $rc -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

# What the build trees take on disk, as du counts it.
trees() {
  local total=0 parts=() mb d
  for d in build build-asan build-arm64 build-armhf build-armv6 build-deb; do
    [ -d "$d" ] || continue
    mb=$(du -sm "$d" | cut -f1)
    parts+=("$d/ $mb MB")
    total=$((total + mb))
  done
  local IFS=,
  echo "trees: $total MB:${parts[*]/#/ }"
}

# ctest keeps the output of passing tests only in its log: show the lines in
# which tests say how much they tried, and the fault matrix's total.
figures() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  echo "== figures"
  grep -h '^figures: ' "$log" | sort
  awk '/^figures: fault matrix / { for (i = 2; i <= NF; i++) if ($i == "runs") { n += $(i - 1); o++ } }
       END { if (o) printf "figures: fault matrix: %d runs over %d options\n", n, o }' "$log"
}

stage native bash -c "cd build && ctest -j$jobs --output-on-failure --timeout 300"
figures build
if ! $native_only; then
  stage sanitizers ./scripts/sanitize.sh
  stage fuzz ./scripts/fuzz.sh
  stage valgrind ./scripts/valgrind.sh
  stage arm64 ./scripts/cross-test.sh arm64
  stage armhf ./scripts/cross-test.sh armhf
  stage armv6 ./scripts/cross-test.sh armv6
  stage deb ./scripts/build-deb.sh
fi

echo "== summary ($jobs cores)"
printf '%s\n' "${summary[@]}"
trees
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
