#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in ./build-fuzz and runs each for a bounded
# time, starting from the seed corpus in fuzz/corpus. A crash, a sanitizer
# report or a leak fails the script.
#   FUZZ_SECONDS  seconds per target [60]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need_packages clang-14 libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)
start=$SECONDS
cmake -S . -B build-fuzz -DTARNLET_FUZZ=ON -DTARNLET_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j"$jobs" --target cli_fuzzer world_fuzzer >&2
echo "fuzz: build took $((SECONDS - start)) s"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in cli world; do
  # New inputs go to a scratch corpus so that the repository's seeds stay as
  # they are; crashes are written there too and shown below.
  mkdir -p "$work/$target"
  log="$work/$target.log"
  status=0
  ./build-fuzz/${target}_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=25 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$target-" \
    "$work/$target" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    tail -60 "$log" >&2
    for a in "$work/$target"-*; do
      [ -e "$a" ] && { echo "input $a:" >&2; od -c "$a" | head -20 >&2; }
    done
    echo "fuzz: ${target}_fuzzer FAILED after ${execs:-?} executions" >&2
    exit 1
  fi
  echo "fuzz: ${target}_fuzzer ran ${execs:-?} executions in ${seconds} s, no failure"
done
echo "fuzz: took $((SECONDS - start)) s in all"
