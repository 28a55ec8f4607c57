#!/usr/bin/env bash
# Runs a handful of commands of tarnlet-sim (from ./build) under valgrind's
# memcheck; any error or definite/indirect leak fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need_packages valgrind
start=$SECONDS
sim=$PWD/build/tarnlet-sim
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Three records of a firmware file, 67 bytes each.
head -c 201 /dev/zero | tr '\0' '\132' >"$dir/fw.bin"
commands=(
  "-sw_rev"
  "-status"
  "-board_info"
  "-fan_speed 75"
  "-rtc_status"
  "-set_wake_up_sources 5.5 12.5 90"
  "-rtc_copy_time_to_pi"
  "-i2c_find"
  "-fw_update $dir/fw.bin"
  "-unknown_option"
)
runs=0
for c in "${commands[@]}"; do
  rm -f "$dir/world.json"
  # shellcheck disable=SC2086
  valgrind --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect \
    "$sim" "$dir/world.json" $c >"$dir/out" 2>"$dir/err" || status=$?
  status=${status:-0}
  if [ "$status" -eq 99 ] || grep -q '^==[0-9]*==' "$dir/err"; then
    echo "valgrind: errors in tarnlet-sim $c" >&2
    cat "$dir/err" >&2
    exit 1
  fi
  unset status
  runs=$((runs + 1))
done
echo "valgrind: $runs commands clean under memcheck in $((SECONDS - start)) s"
