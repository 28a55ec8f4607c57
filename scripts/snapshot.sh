#!/usr/bin/env bash
# Runs every command in every output format on a set of simulated worlds and
# keeps what each run did: standard output, standard error, exit status and
# the world it left (its trace included), one folder a run. Two snapshots
# taken before and after a change that must not change behaviour compare
# with `diff -r`:
#   scripts/snapshot.sh /tmp/before            # with ./build/tarnlet-sim
#   scripts/snapshot.sh /tmp/after other/build
#   diff -r /tmp/before /tmp/after
set -euo pipefail
out=${1:?usage: snapshot.sh OUTDIR [BUILD_DIR]}
build=${2:-build}
sim=$(realpath "$build/tarnlet-sim")
here=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$sim" ] || { echo "snapshot.sh: no $sim (build first)" >&2; exit 1; }
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The worlds, each with a trace.
declare -A worlds=(
  [healthy]='{"trace": []}'
  [nack-second-write]='{"trace": [], "faults": [{"addr": 0, "dir": "write", "nth": 2, "effect": "nack"}]}'
  [nack-second-read]='{"trace": [], "faults": [{"addr": 0, "dir": "read", "nth": 2, "effect": "nack"}]}'
  [nack-every-read]='{"trace": [], "faults": [{"addr": 0, "dir": "read", "times": 0, "effect": "nack"}]}'
  [page-corrupted]='{"trace": [], "boards": [{"corrupt_page_writes": [{"nth": 2, "byte": 5}]}]}'
  [bootloader]='{"trace": [], "boards": [{"mode": "bootloader"}]}'
  [no-board]='{"trace": [], "boards": []}'
  [no-rtc]='{"trace": [], "rtc": {"present": false}}'
  [kernel-adapter]='{"trace": [], "kernel": {"bsc1_bound": true, "adapter": 1}}'
  [kernel-rtc]='{"trace": [], "kernel": {"bsc1_bound": true, "adapter": 1, "rtc_claimed": true}}'
  [pi5]='{"trace": [], "soc_ranges": [2080374784, 16, 2080374784, 67108864], "kernel": {"bsc1_bound": true, "adapter": 1}}'
  [board-at-0x41]='{"trace": [], "boards": [{"address": 65}]}'
  [berlin]='{"trace": [], "clock": {"unix_us": 1806145200000000, "tz": "CET-1CEST,M3.5.0,M10.5.0/3"}}'
  # The ways to the bus and their failures.
  [pi1]='{"trace": [], "soc_ranges": [2113929216, 536870912, 33554432]}'
  [pi4]='{"trace": [], "soc_ranges": [2113929216, 0, 4261412864, 25165824]}'
  [no-ranges]='{"trace": [], "soc_ranges": null}'
  [empty-ranges]='{"trace": [], "soc_ranges": []}'
  [other-soc]='{"trace": [], "soc_ranges": [2097152000, 1056964608, 16777216]}'
  [high-peripheral]='{"trace": [], "soc_ranges": [2113929216, 4, 4261412864, 25165824]}'
  [unaligned-base]='{"trace": [], "soc_ranges": [2113929216, 0, 4261412868, 25165824]}'
  [short-range]='{"trace": [], "soc_ranges": [2113929216, 1056964608, 4096]}'
  [not-root]='{"trace": [], "root": false}'
  [no-dev-mem]='{"trace": [], "dev_mem": false}'
  [dev-mem-strict]='{"trace": [], "dev_mem_strict": true}'
  [dev-mem-strict-adapter]='{"trace": [], "dev_mem_strict": true, "kernel": {"adapter": 1}}'
  [funcs-no-i2c]='{"trace": [], "kernel": {"bsc1_bound": true, "adapter": 1, "funcs": 268369928}}'
  [bound-no-node]='{"trace": [], "kernel": {"bsc1_bound": true}}'
  [pi5-no-node]='{"trace": [], "soc_ranges": [2080374784, 16, 2080374784, 67108864]}'
  [dt-okay-no-driver]='{"trace": [], "kernel": {"bsc1_status": "okay"}}'
  [dt-okay-late-probe]='{"trace": [], "clock": {"unix_us": 1806145200000000}, "kernel": {"bsc1_status": "okay", "bsc1_bound": true, "adapter": 1, "probe_us": 1806145203000000}}'
  [clkt-every-read]='{"trace": [], "faults": [{"addr": 0, "dir": "read", "times": 0, "effect": "clkt"}]}'
  [stall-first-write]='{"trace": [], "faults": [{"addr": 0, "dir": "write", "effect": "stall"}]}'
  [adapter-nack-every-read]='{"trace": [], "kernel": {"bsc1_bound": true, "adapter": 1}, "faults": [{"addr": 0, "dir": "read", "times": 0, "effect": "nack"}]}'
  [adapter-rtc-clkt]='{"trace": [], "kernel": {"bsc1_bound": true, "adapter": 1}, "faults": [{"addr": 111, "dir": "read", "times": 0, "effect": "clkt"}]}'
  [busy-board]='{"trace": [], "boards": [{"registers": [61,194,17,33,3,4,1,35,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,88,3,232,2,0,0,188,2,108,2,144,1,99,0,7,0,0,5,10,0,2,3,0,255,3,77,0,0,0,77,1,120,0,140,1,3,0,0,0,0,0,0,0,0,0,0,0,0,0]}]}'
  [rtc-fired-pwrfail]='{"trace": [], "boards": [{"registers": [61,194,17,33,3,4,1,35,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,88,3,232,2,0,0,188,2,108,2,144,1,99,0,7,0,0,5,10,0,2,3,0,255,3,77,0,0,0,77,1,120,0,140,1,3,0,0,0,0,0,0,0,0,0,0,0,0,0]}], "rtc": {"registers": [176,21,18,61,36,18,38,16,0,0,0,16,18,125,36,18,0,0,0,0,0,0,0,0,5,17,36,178,7,17,36,178]}}'
  [rtc-armed]='{"trace": [], "boards": [{"registers": [61,194,17,33,3,4,1,35,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,88,3,232,2,0,0,188,2,108,2,144,1,99,0,7,0,0,5,10,0,2,3,0,255,3,77,0,0,0,77,1,120,0,140,1,3,0,0,0,0,0,0,0,0,0,0,0,0,0]}], "rtc": {"registers": [176,21,18,45,36,18,38,16,0,0,0,69,18,117,36,18,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}}'
  [rtc-stopped]='{"trace": [], "rtc": {"registers": [0,0,0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}}'
  [rtc-invalid]='{"trace": [], "boards": [{"registers": [61,194,17,33,3,4,1,35,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,88,3,232,2,0,0,188,2,108,2,144,1,99,0,7,0,0,5,10,0,2,3,0,255,3,77,0,0,0,77,1,120,0,140,1,3,0,0,0,0,0,0,0,0,0,0,0,0,0]}], "rtc": {"registers": [176,21,18,37,36,19,38,0,0,0,0,16,18,125,36,18,0,0,0,0,0,0,0,0,5,17,36,178,7,17,36,178]}}'
)

# The command lines; "@" stands for a firmware file written below.
commands=(
  "-board_info" "-sw_rev" "-status" "-battery_v" "-solar_v" "-current_5v"
  "-current_solar" "-temp" "-io_read_inputs" "-io_read_direction"
  "-charger_on 14.4 2.5" "-charger_off" "-fan_speed 75" "-fan_speed 10"
  "-io_set_direction 2 1" "-io_out 3 1" "-clear_errors"
  "-sleep 60" "-sleep 300" "-power_cycle 10"
  "-set_wake_up_sources 12.5 11.8 3600" "-set_wake_up_sources 0 0 0"
  "-read_wake_up_sources" "--nut-kill-power"
  "-rtc_set_time_from_pi" "-rtc_set_time_from_pi --keep-alarm"
  "-rtc_copy_time_to_pi" "-rtc_status"
  "-i2c_find" "-i2c_change_addr 42" "-fw_update @"
  "-i2c_addr 41 -status" "-i2c_bus mem -status" "-i2c_bus /dev/i2c-1 -status"
  "--nut" "--metrics" "-help" "--version" "-nonsense"
  "-charger_on 40 2.5" "-charger_on 14.4 5" "-charger_on nan 1" "-fan_speed 100"
  "-sleep -5" "-power_cycle 400" "-io_out 7 1" "-io_set_direction 0 0"
  "-set_wake_up_sources 40 0 0" "-set_wake_up_sources nan 0 0"
  "-set_wake_up_sources 12.5 11.8 99999999" "-set_wake_up_sources 3000 0 0" "-set_wake_up_sources 0 0.001 0" "-i2c_change_addr 80" "-i2c_change_addr 6f"
  "-fw_update /nonexistent/fw.bin" "-fw_update ."
)
formats=("" "--json")

# A small firmware image: two records for the first two pages.
python3 - "$work/fw.bin" <<'EOF'
import sys
with open(sys.argv[1], "wb") as f:
    for page in range(2):
        f.write(bytes([0x00, page, 0x00]) + bytes((page * 7 + i) & 0xFF for i in range(64)))
EOF

conf="$work/nut.conf"
cp "$here/settings/tarnlet.conf" "$conf"
chmod 600 "$conf"

n=0
for w in "${!worlds[@]}"; do
  for c in "${commands[@]}" "--nut-config $conf --nut" "--metrics-file $work/m.prom"; do
    for f in "${formats[@]}"; do
      line="$f $c"
      line=${line# }
      name="$w/$(printf '%s' "$line" | tr -c 'A-Za-z0-9._-' '_' | sed "s|$(printf '%s' "$work" | tr -c 'A-Za-z0-9._-' '_')|WORK|g")"
      mkdir -p "$out/$name"
      printf '%s\n' "${worlds[$w]}" >"$work/world.json"
      # shellcheck disable=SC2086
      set -- ${line//@/$work/fw.bin}
      rc=0
      (cd "$work" && "$sim" world.json "$@" >"$out/$name/stdout" 2>"$out/$name/stderr") || rc=$?
      echo "$rc" >"$out/$name/exit"
      # A trace entry names the process that made it: the same run has
      # another pid each time.
      sed -e "s|$work|WORK|g" -e 's/"pid":[0-9]*/"pid":PID/g' "$work/world.json" >"$out/$name/world.json"
      sed -i "s|$work|WORK|g" "$out/$name/stdout" "$out/$name/stderr"
      # What --metrics-file wrote, its last-run stamp being the world's clock.
      if [ -e "$work/m.prom" ]; then cp "$work/m.prom" "$out/$name/metrics-file"; fi
      rm -f "$work/m.prom"
      n=$((n + 1))
    done
  done
done
echo "snapshot.sh: $n runs in $out" >&2
