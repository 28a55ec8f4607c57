#!/usr/bin/env bash
# Builds the libFuzzer targets in ./build-asan (see asan-tree.sh; after
# sanitize.sh they are there already) and runs both at once, each for a
# bounded time, starting from the seed corpus in fuzz/corpus. A crash, a
# sanitizer report, a leak or a hang fails the script.
#   FUZZ_SECONDS  seconds per target [60]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
start=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./scripts/asan-tree.sh cli_fuzzer world_fuzzer || exit 1
echo "fuzz: build took $(($(date +%s) - start)) s"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
targets=(cli world)
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus so that the repository's seeds stay as
  # they are; crashes are written there too and shown below. The tool's own
  # output is closed (-close_fd_mask=3); reports still reach the log.
  mkdir -p "$work/$target"
  ./build-asan/${target}_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=25 \
    -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$work/$target-" "$work/$target" "fuzz/corpus/$target" \
    >"$work/$target.log" 2>&1 &
  echo $! >"$work/$target.pid"
done
failed=0
for target in "${targets[@]}"; do
  status=0
  wait "$(cat "$work/$target.pid")" || status=$?
  log=$work/$target.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    tail -60 "$log"
    for a in "$work/$target"-*; do
      [ -e "$a" ] && { echo "input $a:"; od -c "$a" | head -20; }
    done
    echo "fuzz: ${target}_fuzzer FAILED after ${execs:-?} executions"
    failed=1
  else
    echo "fuzz: ${target}_fuzzer ran ${execs:-?} executions in $seconds s (${rate:-?}/s, ${cov:-cov: ?}), no failure"
  fi
done
echo "fuzz: took $(($(date +%s) - start)) s in all"
exit $failed
