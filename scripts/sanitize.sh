#!/usr/bin/env bash
# Builds tarnlet, tarnlet-sim and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (./build-asan, see asan-tree.sh) and runs the
# whole suite there. Every process writes its report, if any, to a log in a
# scratch folder besides ending with a failure, so a report from a
# tarnlet-sim whose exit status a test does not look at fails the stage all
# the same.
set -uo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
jobs=$(nproc 2>/dev/null || echo 2)
./scripts/asan-tree.sh || exit 1
built=$(date +%s)

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:log_path=$logs/asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan
(cd build-asan && ctest -j"$jobs" --output-on-failure --timeout 600)
rc=$?
reports=("$logs"/*)
if [ -e "${reports[0]}" ]; then
  for r in "${reports[@]}"; do echo "== $r"; cat "$r"; done
  echo "sanitizers: ${#reports[@]} report(s)"
  rc=1
fi
echo "sanitizers: build $((built - start)) s, suite $(($(date +%s) - built)) s"
exit $rc
