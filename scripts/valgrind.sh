#!/usr/bin/env bash
# Runs a handful of commands of tarnlet-sim (and the identity commands of
# tarnlet itself) from ./build under valgrind's memcheck. Any memory error,
# and any block still allocated at exit, fails the script; so does an exit
# status other than the command's own.
set -uo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
./scripts/setup.sh valgrind >"$dir/setup.log" 2>&1 || { cat "$dir/setup.log"; exit 1; }
# Three records of a firmware file, 67 bytes each.
head -c 201 /dev/zero | tr '\0' '\132' >"$dir/fw.bin"
nack='{"faults": [{"addr": 0, "dir": "read", "effect": "nack"}]}'
stuck='{"lock": {"count": 0}}'
# world (empty: a fresh one) | expected exit status | options
runs=(
  "|0|-status"
  "|0|-board_info"
  "|0|-charger_on 14.4 2.5"
  "|0|-set_wake_up_sources 5.5 12.5 90"
  "|0|-rtc_status"
  "|0|-rtc_copy_time_to_pi"
  "|0|-i2c_find"
  "|0|-fw_update $dir/fw.bin"
  "|1|-unknown_option"
  "|1|-charger_on 14.4"
  "$nack|1|-status"
  "$stuck|1|-temp"
)
failed=0 count=0
check() {  # label expected command...
  local label=$1 expected=$2 rc
  shift 2
  valgrind --quiet --log-file="$dir/vg" --suppressions=scripts/valgrind.supp \
    --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all "$@" >"$dir/out" 2>&1
  rc=$?
  count=$((count + 1))
  # --quiet leaves the log empty unless memcheck has something to say.
  if [ -s "$dir/vg" ] || [ "$rc" -ne "$expected" ]; then
    echo "valgrind: $label: exit status $rc (expected $expected)"
    cat "$dir/vg" "$dir/out"
    failed=$((failed + 1))
  fi
}
for r in "${runs[@]}"; do
  world=${r%%|*} rest=${r#*|}
  expected=${rest%%|*} options=${rest#*|}
  rm -f "$dir/world.json"
  [ -n "$world" ] && printf '%s\n' "$world" >"$dir/world.json"
  # shellcheck disable=SC2086
  check "tarnlet-sim $options" "$expected" build/tarnlet-sim "$dir/world.json" $options
done
for options in -sw_rev --help --version; do
  check "tarnlet $options" 0 build/tarnlet "$options"
done
echo "valgrind: $count runs under memcheck, $failed with errors, leaks or a wrong status, in $(($(date +%s) - start)) s"
[ "$failed" -eq 0 ]
