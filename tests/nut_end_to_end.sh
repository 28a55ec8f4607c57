#!/usr/bin/env bash
# The board as a NUT power source, end to end with Debian's Network UPS
# Tools on loopback: tarnlet-nut-state (the command of tarnlet-nut.service)
# writes the simulated board's state, dummy-ups serves it through upsd, upsc
# reads it back. On battery, one run that gets no state from the board leaves
# the last one standing: NUT goes on serving OB and upsmon shuts nothing
# down. With the battery below the threshold on a dark panel, upsc shows
# OB LB and upsmon starts its SHUTDOWNCMD and leaves its killpower flag; the
# shutdown hook, asking upsmon -K, then has the board cut the power.
#   nut_end_to_end.sh TARNLET_SIM SOURCE_DIR
# Exits 77 (skipped) when NUT is not installed.
set -euo pipefail
sim=$1 source=$2

nut=/lib/nut
for program in "$nut/dummy-ups" "$nut/upsd" "$nut/upsmon"; do
  [ -x "$program" ] || { echo "skipped: $program missing (nut-server, nut-client)"; exit 77; }
done
command -v upsc >/dev/null || { echo "skipped: upsc missing (nut-client)"; exit 77; }

# upsmon run as root keeps its PID file in /run/nut whatever the environment
# says, and refuses to start (-K included) while the upsmon named there runs:
# another test's, on a shared machine. Where root may, the test runs with a
# /run/nut of its own.
if [ "$(id -u)" -eq 0 ] && [ -z "${TARNLET_NUT_TEST_PRIVATE_RUN:-}" ] && [ -d /run/nut ] &&
  unshare -m true 2>/dev/null; then
  export TARNLET_NUT_TEST_PRIVATE_RUN=1
  exec unshare -m bash -c 'mount -t tmpfs -o mode=0770 tmpfs /run/nut && exec bash "$0" "$@"' "$0" "$@"
fi

dir=$(mktemp -d)
chmod 0755 "$dir"
pids=()
stop_all() {
  local pid child
  for pid in "${pids[@]}"; do
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do kill "$child" 2>/dev/null || true; done
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap stop_all EXIT

# As root the daemons would switch to the nut user; they stay root here, in
# the test's own folders.
as_root=()
[ "$(id -u)" -eq 0 ] && as_root=(-u root)

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ups=tarnlet@127.0.0.1:$port
export NUT_CONFPATH=$dir NUT_STATEPATH=$dir/state
mkdir -m 0700 "$dir/state"

# ---- the installed files, naming this folder's -----------------------------
cat >"$dir/nut.conf" <<'EOF'
low_battery_volts=11.80
battery_wake_volts=12.80
solar_wake_volts=16.00
power_off_delay_seconds=60
board_address=00
nut_kill_power=yes
EOF
chmod 0644 "$dir/nut.conf"
# upsmon -K of the hook, reading this folder's upsmon.conf.
printf '#!/bin/sh\nNUT_CONFPATH="%s" exec "%s" "$@"\n' "$dir" "$nut/upsmon" >"$dir/upsmon-K"
chmod 0755 "$dir/upsmon-K"
: >"$dir/kmsg"
# The simulated Pi standing for /usr/sbin/tarnlet.
printf '#!/bin/sh\nexec "%s" "%s" --nut-config "%s" "$@"\n' "$sim" "$dir/world.json" "$dir/nut.conf" \
  >"$dir/tarnlet"
chmod 0755 "$dir/tarnlet"
install_script() {
  sed -e "s|@CMAKE_INSTALL_FULL_SBINDIR@|$dir|" -e "s|@TARNLET_NUT_STATE_FILE@|$dir/nut.dev|" \
    -e "s|@TARNLET_KILLPOWER_FLAG@|$dir/killpower|" -e "s|@TARNLET_CONFIG_FILE@|$dir/nut.conf|" \
    -e "s|@TARNLET_UPSMON@|$dir/upsmon-K|" -e "s|@TARNLET_KERNEL_LOG@|$dir/kmsg|" \
    -e "s|@TARNLET_SCHEDULE_FLAG@|$dir/world.json.schedule-sleep|" \
    -e "s|@TARNLET_NUT_STATE_GRACE_RUNS@|3|" -e "s|@TARNLET_NUT_STATE_GRACE_SECONDS@|120|" \
    "$source/systemd/$1.in" >"$dir/$1"
  chmod 0755 "$dir/$1"
}
install_script tarnlet-nut-state
install_script tarnlet-killpower

# The three lines the manual gives for ups.conf.
cat >"$dir/ups.conf" <<EOF
[tarnlet]
  driver = dummy-ups
  port = $dir/nut.dev
EOF
cat >"$dir/upsd.conf" <<EOF
LISTEN 127.0.0.1 $port
EOF
cat >"$dir/upsd.users" <<'EOF'
[upsmon]
  password = test-only
  upsmon primary
EOF
cat >"$dir/upsmon.conf" <<EOF
MONITOR $ups 1 upsmon test-only primary
MINSUPPLIES 1
SHUTDOWNCMD "$dir/shutdown-command"
POWERDOWNFLAG $dir/killpower
POLLFREQ 1
POLLFREQALERT 1
FINALDELAY 0
# A power source on battery that has been out of reach for 3 s is taken as
# critical: a state taken away would end in a shutdown within seconds.
DEADTIME 3
EOF
chmod 0600 "$dir/upsd.users" "$dir/upsmon.conf"
printf '#!/bin/sh\necho "shutdown command ran" >"%s"\n' "$dir/shutdown-ran" >"$dir/shutdown-command"
chmod 0755 "$dir/shutdown-command"

# Waits until `upsc` of the variable shows the value, for at most 90 s: the
# daemons start and poll slowly on a loaded machine.
wait_for() {
  local variable=$1 expected=$2 i
  for i in $(seq 450); do
    [ "$(upsc "$ups" "$variable" 2>/dev/null)" = "$expected" ] && return 0
    sleep 0.2
  done
  echo "FAIL: $variable never became '$expected' (is '$(upsc "$ups" "$variable" 2>&1)')"
  return 1
}
set_board() {  # battery raw, solar raw
  python3 - "$dir/world.json" "$1" "$2" <<'EOF'
import json, sys
path, battery, solar = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
world = json.load(open(path))
regs = world["boards"][0]["registers"]
regs[25:27] = [battery & 0xFF, battery >> 8]
regs[31:33] = [solar & 0xFF, solar >> 8]
json.dump(world, open(path, "w"))
EOF
}

# ---- a charging board ------------------------------------------------------
"$dir/tarnlet" -status >/dev/null  # the default world: charger on, panel up
"$dir/tarnlet-nut-state"
# dummy-ups rereads its file when the modification time changes, in whole
# seconds: date this state back, as the timer's 30 s would.
touch -d '-1 minute' "$dir/nut.dev"
"$nut/dummy-ups" -a tarnlet -F "${as_root[@]}" >"$dir/dummy-ups.log" 2>&1 &
pids+=($!)
"$nut/upsd" -F "${as_root[@]}" >"$dir/upsd.log" 2>&1 &
pids+=($!)
wait_for ups.status "OL CHRG"
echo "== upsc $ups"
upsc "$ups" 2>/dev/null | tee "$dir/upsc.out"
for line in "battery.charger.status: charging" "battery.voltage: 12.91" \
    "battery.voltage.low: 11.80" "input.voltage: 18.07" "ups.status: OL CHRG"; do
  grep -qx "$line" "$dir/upsc.out" || { echo "FAIL: upsc shows no '$line'"; exit 1; }
done
# Every variable tarnlet wrote is served as it wrote it.
while IFS= read -r line; do
  grep -qxF "$line" "$dir/upsc.out" || { echo "FAIL: upsc does not serve '$line'"; exit 1; }
done <"$dir/nut.dev"

# ---- on battery, the panel dark ---------------------------------------------
set_board 800 0  # 12.91 V, 0.00 V
"$dir/tarnlet-nut-state"
wait_for ups.status "OB"
# upsmon logs each poll that finds the source on battery.
"$nut/upsmon" -DD -F -p >"$dir/upsmon.log" 2>&1 &
upsmon=$!
pids+=($upsmon)
polls_on_battery() { grep -c 'parse_status: \[OB\]' "$dir/upsmon.log" || true; }
for i in $(seq 450); do
  [ "$(polls_on_battery)" -gt 0 ] && break
  sleep 0.2
done

# ---- one run without a state from the board ---------------------------------
cp "$dir/world.json" "$dir/world.good"
python3 - "$dir/world.json" <<'EOF'
import json, sys
world = json.load(open(sys.argv[1]))
world["boards"] = []
json.dump(world, open(sys.argv[1], "w"))
EOF
if "$dir/tarnlet-nut-state" 2>"$dir/state.err"; then
  echo "FAIL: the state script succeeded without a board"; exit 1
fi
echo "== a failed state run: $(tail -n 1 "$dir/state.err")"
[ -e "$dir/nut.dev" ] || { echo "FAIL: one failed run took the state away"; exit 1; }
# Long enough for upsmon to act on a lost source: DEADTIME's 3 s and more,
# counted in its own polls.
before=$(polls_on_battery)
for i in $(seq 450); do
  [ -e "$dir/shutdown-ran" ] && break
  [ "$(polls_on_battery)" -ge $((before + 6)) ] && break
  sleep 0.2
done
[ ! -e "$dir/shutdown-ran" ] || { echo "FAIL: upsmon shut down after one failed state run"; exit 1; }
[ "$(polls_on_battery)" -ge $((before + 6)) ] || { echo "FAIL: upsmon stopped polling"; cat "$dir/upsmon.log"; exit 1; }
echo "== upsc $ups ups.status after $(($(polls_on_battery) - before)) polls of upsmon: $(upsc "$ups" ups.status 2>/dev/null)"
[ "$(upsc "$ups" ups.status 2>/dev/null)" = OB ] || { echo "FAIL: NUT does not serve OB"; exit 1; }
mv "$dir/world.good" "$dir/world.json"

# ---- the battery below the threshold, the panel dark -----------------------
set_board 700 0  # 11.30 V, 0.00 V
"$dir/tarnlet-nut-state"
wait_for battery.voltage "11.30"
# upsmon, watching, adds FSD as soon as it sees OB LB.
echo "== upsc $ups ups.status"
status=$(upsc "$ups" ups.status 2>/dev/null)
echo "$status"
case $status in
  "OB LB" | "FSD OB LB") ;;
  *) echo "FAIL: ups.status is '$status', not OB LB"; exit 1 ;;
esac

# ---- upsmon shuts the machine down -----------------------------------------
for i in $(seq 450); do
  [ -e "$dir/shutdown-ran" ] && break
  sleep 0.2
done
[ -e "$dir/shutdown-ran" ] || { echo "FAIL: upsmon did not run SHUTDOWNCMD"; cat "$dir/upsmon.log"; exit 1; }
echo "== upsmon: $(cat "$dir/shutdown-ran")"
# upsmon ends once its SHUTDOWNCMD has run; the system's shutdown stops it
# before the hook runs, and upsmon -K does not run beside it.
for i in $(seq 450); do
  kill -0 "$upsmon" 2>/dev/null || break
  sleep 0.2
done
[ -e "$dir/killpower" ] || { echo "FAIL: upsmon left no killpower flag"; exit 1; }

# ---- the shutdown hook at the end of the poweroff --------------------------
env -i "$dir/tarnlet-killpower" poweroff >"$dir/hook.out"
echo "== the kernel log"
cat "$dir/kmsg"
grep -qx '<13>tarnlet-killpower: tarnlet --nut-kill-power: exit status 0' "$dir/kmsg" ||
  { echo "FAIL: the hook logged no power cut"; exit 1; }
pending=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["boards"][0].get("pending"))' \
  "$dir/world.json")
echo "== the board after the hook: pending $pending"
[ "$pending" = "{'action': 'sleep', 'delay_s': 60}" ] || { echo "FAIL: no power cut pending"; exit 1; }
echo "PASS"
