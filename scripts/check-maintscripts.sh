#!/usr/bin/env bash
# Installs, upgrades, removes and purges the packages (the tool's and the
# MQTT bridge's) with the real dpkg in a scratch root, running their
# maintainer scripts there, and checks what they did: the systemctl calls (a
# stand-in that logs them and keeps which units are enabled, active and
# restarted), the files they moved and deleted.
#   scripts/check-maintscripts.sh DEB MQTT_DEB [SOURCE_TREE]
# The scratch root is a private mount namespace (root's, or a user
# namespace's): the machine's /usr under an overlay, so that the package's
# files land in a scratch folder, and a /run/systemd/system of its own, so
# that the scripts take systemd for running. Nothing outside the scratch
# folder changes. Without mount namespaces the check is skipped (exit 77).
#
# The package before the upgrade is a stand-in for 2.3-2, the last one whose
# settings file was /etc/tarnlet/nut.conf: that conffile and no scripts (its
# prerm stopped nothing on an upgrade). The bridge's package is upgraded by
# installing it again, which dpkg runs as an upgrade from the same version
# (its prerm with upgrade, its postinst with the version before).
set -euo pipefail

if [ "${1:-}" != --inside ]; then
  deb=$(realpath "$1")
  mqtt_deb=$(realpath "$2")
  tree=$(realpath "${3:-$(dirname "$0")/..}")
  work=$(mktemp -d)
  [ -n "${KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
  flags=(--mount --propagation private)
  [ "$(id -u)" -eq 0 ] || flags+=(--map-root-user)
  if ! unshare "${flags[@]}" true 2>/dev/null; then
    echo "maintscripts: no mount namespace here (unshare ${flags[*]}): skipped"
    exit 77
  fi
  unshare "${flags[@]}" "$0" --inside "$deb" "$mqtt_deb" "$tree" "$work"
  exit
fi

deb=$2 mqtt_deb=$3 tree=$4 work=$5
root=$work/root
fail() { echo "maintscripts: $*" >&2; exit 1; }

# The scratch root: /usr (and so /bin, /sbin, /lib) an overlay over the
# machine's, its own /etc, /var, /run and /tmp.
mkdir -p "$root"/{usr,etc,var/lib/dpkg/{info,updates,triggers},run/systemd/system,tmp,dev,stub,state} \
  "$work"/usr-upper "$work"/usr-work
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$work/usr-upper,workdir=$work/usr-work" "$root/usr"
for d in bin sbin lib lib64; do [ -e "/usr/$d" ] && ln -s "usr/$d" "$root/$d"; done
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available" "$root/dev/null"
mount --bind /dev/null "$root/dev/null"
cp /etc/passwd /etc/group "$root/etc/"
# A machine's policy that no service starts (a container's, a build
# chroot's) does not hold in the scratch root.
rm -f "$root/usr/sbin/policy-rc.d"
[ -e /etc/nsswitch.conf ] && cp /etc/nsswitch.conf "$root/etc/"

# The stand-in systemctl: every call in /calls (options but --quiet kept),
# the enabled, the active and the restarted units in /state, one name a line.
cat >"$root/stub/systemctl" <<'EOF'
#!/bin/sh
echo "systemctl $*" | sed 's/ --quiet//g' >>/calls
action= units=
for a in "$@"; do
  case $a in -*) ;; *) if [ -z "$action" ]; then action=$a; else units="$units $a"; fi ;; esac
done
listed() { grep -qx "$1" "/state/$2" 2>/dev/null; }
add() { listed "$1" "$2" || echo "$1" >>"/state/$2"; }
drop() { grep -vx "$1" "/state/$2" >"/state/$2.new" 2>/dev/null || true; mv "/state/$2.new" "/state/$2"; }
case $action in
  is-enabled) for u in $units; do if listed "$u" enabled; then echo enabled; else echo disabled; exit 1; fi; done ;;
  is-active) for u in $units; do listed "$u" active || exit 3; done ;;
  start) for u in $units; do add "$u" active; done ;;
  restart) for u in $units; do add "$u" active; add "$u" restarted; done ;;
  try-restart) for u in $units; do listed "$u" active && add "$u" restarted; done ;;
  daemon-reload) ;;
  stop) for u in $units; do drop "$u" active; done ;;
  *) echo "systemctl stand-in: $action: not expected" >&2; exit 1 ;;
esac
EOF
chmod 0755 "$root/stub/systemctl"

export PATH=/stub:/usr/sbin:/usr/bin:/sbin:/bin
run_dpkg() {
  : >"$root/calls"
  : >"$root/state/restarted"
  dpkg --root="$root" --force-depends "$@" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out"; fail "dpkg $* failed"; }
  # The machine's files share the package's folders.
  ! grep -i 'warning\|error' "$work/dpkg.out" | grep -v "directory '.*' not empty so not removed$" ||
    fail "dpkg $* warned"
}
state() { sort "$root/state/$1" 2>/dev/null | tr '\n' ' '; }
expect_calls() {
  local what=$1 want=$2 got
  got=$(cat "$root/calls")
  echo "-- $what: the scripts' systemctl calls"
  echo "${got:-(none)}"
  [ "$got" = "$want" ] || { printf 'expected:\n%s\n' "$want"; fail "$what: not the calls expected"; }
}
expect_active() {
  local what=$1 want=$2 got
  got=$(state active)
  echo "-- $what: active afterwards: ${got:-(none)}"
  [ "$got" = "$want" ] || fail "$what: active units '$got', expected '$want'"
}
expect_restarted() {
  local what=$1 want=$2 got
  got=$(state restarted)
  echo "-- $what: restarted: ${got:-(none)}"
  [ "$got" = "$want" ] || fail "$what: restarted units '$got', expected '$want'"
}

timers="tarnlet-metrics.timer tarnlet-nut.timer tarnlet-system-to-rtc.timer"

# The older package, with the settings file that the user then edits.
old=$work/old
mkdir -p "$old/DEBIAN" "$old/etc/tarnlet"
cp "$tree/settings/tarnlet.conf" "$old/etc/tarnlet/nut.conf"
chmod 0644 "$old/etc/tarnlet/nut.conf"
echo /etc/tarnlet/nut.conf >"$old/DEBIAN/conffiles"
cat >"$old/DEBIAN/control" <<EOF
Package: tarnlet
Version: 2.3-2
Architecture: $(dpkg-deb -f "$deb" Architecture)
Maintainer: tarnlet maintainers <maintainers@example.invalid>
Description: the package before the settings file's move
EOF
dpkg-deb --root-owner-group -b "$old" "$work/old.deb" >/dev/null
run_dpkg -i "$work/old.deb"
printf '\n# Edited on this Pi.\nlow_battery_volts=11.9\n' >>"$root/etc/tarnlet/nut.conf"
edited=$(cat "$root/etc/tarnlet/nut.conf")

# The upgrade, with the three timers enabled and tarnlet-nut.timer stopped.
printf '%s\n' $timers >"$root/state/enabled"
printf '%s\n' tarnlet-metrics.timer tarnlet-system-to-rtc.timer >"$root/state/active"
run_dpkg -i "$deb"
expect_calls "upgrade with tarnlet-nut.timer stopped" \
  "systemctl --system daemon-reload
systemctl try-restart tarnlet-metrics.timer tarnlet-nut.timer tarnlet-system-to-rtc.timer"
expect_active "upgrade" "tarnlet-metrics.timer tarnlet-system-to-rtc.timer "
expect_restarted "upgrade" "tarnlet-metrics.timer tarnlet-system-to-rtc.timer "
echo "-- upgrade: /etc/tarnlet holds: $(cd "$root/etc/tarnlet" && ls | tr '\n' ' ')"
[ ! -e "$root/etc/tarnlet/nut.conf" ] || fail "upgrade: /etc/tarnlet/nut.conf is still there"
[ "$(cat "$root/etc/tarnlet/tarnlet.conf")" = "$edited" ] ||
  fail "upgrade: /etc/tarnlet/tarnlet.conf is not the settings the user edited"
cmp -s "$root/etc/tarnlet/tarnlet.conf.dpkg-new" "$tree/settings/tarnlet.conf" ||
  fail "upgrade: the package's own settings file is not beside the user's as tarnlet.conf.dpkg-new"
# dpkg keeps the old name's record, marked obsolete.
conffiles=$(dpkg-query --root="$root" -W -f='${Conffiles}' tarnlet | awk 'NF && $NF != "obsolete" {print $1}')
[ "$conffiles" = /etc/tarnlet/tarnlet.conf ] || fail "upgrade: dpkg's conffiles are '$conffiles'"

# The bridge's package, on the tool's, with the tool's units stopped and
# disabled: what runs afterwards is the bridge's alone. Its postinst makes
# the group i2c, which the scratch root does not have.
mqtt_unit=tarnlet-mqtt.service
mqtt_link=/etc/systemd/system/multi-user.target.wants/$mqtt_unit
: >"$root/state/enabled"
: >"$root/state/active"
sed -i '/^i2c:/d' "$root/etc/group"
run_dpkg -i "$mqtt_deb"
expect_calls "the bridge's install" "systemctl --system daemon-reload"
expect_active "the bridge's install" ""
[ -x "$root/usr/sbin/tarnlet-mqtt" ] || fail "the bridge's install: no /usr/sbin/tarnlet-mqtt"
[ ! -L "$root$mqtt_link" ] || fail "the bridge's install: $mqtt_unit enabled"
grep -q '^i2c:' "$root/etc/group" || fail "the bridge's install: no group i2c"

# The user enables the bridge (the link systemctl enable makes) and stops it.
echo "$mqtt_unit" >"$root/state/enabled"
mkdir -p "$(dirname "$root$mqtt_link")"
ln -s "/lib/systemd/system/$mqtt_unit" "$root$mqtt_link"
run_dpkg -i "$mqtt_deb"
expect_calls "the bridge's upgrade, enabled and stopped" \
  "systemctl --system daemon-reload
systemctl try-restart $mqtt_unit"
expect_active "the bridge's upgrade, stopped" ""
expect_restarted "the bridge's upgrade, stopped" ""
[ -L "$root$mqtt_link" ] || fail "the bridge's upgrade: $mqtt_unit no longer enabled"

echo "$mqtt_unit" >"$root/state/active"
run_dpkg -i "$mqtt_deb"
expect_calls "the bridge's upgrade, running" \
  "systemctl --system daemon-reload
systemctl try-restart $mqtt_unit"
expect_active "the bridge's upgrade, running" "$mqtt_unit "
expect_restarted "the bridge's upgrade, running" "$mqtt_unit "

run_dpkg -r tarnlet-mqtt
expect_calls "the bridge's removal, running" \
  "systemctl stop $mqtt_unit
systemctl --system daemon-reload"
expect_active "the bridge's removal" ""
[ ! -e "$root/usr/sbin/tarnlet-mqtt" ] || fail "the bridge's removal: /usr/sbin/tarnlet-mqtt is left"

# The purge takes the link of the unit the user enabled, and deb-systemd-helper's
# record of it.
records=$root/var/lib/systemd/deb-systemd-helper-enabled
[ -e "$records/$mqtt_unit.dsh-also" ] || fail "the bridge's removal: deb-systemd-helper has no record of $mqtt_unit"
run_dpkg -P tarnlet-mqtt
expect_calls "the bridge's purge" "systemctl daemon-reload"
[ ! -L "$root$mqtt_link" ] || fail "the bridge's purge: $mqtt_link is left"
[ -z "$(find "$records" -name "$mqtt_unit*")" ] ||
  fail "the bridge's purge: deb-systemd-helper's record of $mqtt_unit is left"

# The tool's removal, with the schedule enabled and running.
printf '%s\n' $timers tarnlet-schedule.target >"$root/state/enabled"
printf '%s\n' $timers tarnlet-schedule.target tarnlet-schedule-sleep.timer >"$root/state/active"
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s /lib/systemd/system/tarnlet-schedule.target "$root/etc/systemd/system/multi-user.target.wants/"
touch "$root/run/tarnlet-schedule-sleep"
run_dpkg -r tarnlet
expect_calls "removal with the schedule enabled" \
  "systemctl stop tarnlet-system-to-rtc.timer tarnlet-metrics.timer tarnlet-nut.timer tarnlet-schedule.target tarnlet-schedule-sleep.timer
systemctl --system daemon-reload
systemctl --system daemon-reload"
expect_active "removal" ""
[ ! -e "$root/run/tarnlet-schedule-sleep" ] || fail "removal: the scheduled sleep's flag is left"
[ -e "$root/etc/tarnlet/tarnlet.conf" ] || fail "removal: the settings file went before purge"

# The purge: the settings, the RTC's offset record and the sleep timer's stamp go.
mkdir -p "$root/var/lib/tarnlet" "$root/var/lib/systemd/timers"
touch "$root/var/lib/tarnlet/rtc-offset" "$root/var/lib/systemd/timers/stamp-tarnlet-schedule-sleep.timer"
run_dpkg -P tarnlet
# deb-systemd-helper reloads after it took away the link of the enabled target.
expect_calls "purge" "systemctl daemon-reload"
for f in /etc/tarnlet /var/lib/tarnlet /var/lib/systemd/timers/stamp-tarnlet-schedule-sleep.timer \
    /etc/systemd/system/multi-user.target.wants/tarnlet-schedule.target; do
  [ ! -e "$root$f" ] && [ ! -L "$root$f" ] || fail "purge: $f is left"
done
echo "maintscripts: the tool's and the bridge's install, upgrade, removal and purge as expected"
