#!/usr/bin/env bash
# Builds the source package and the Debian package for this machine and,
# with the cross compilers, for the Pi (arm64 and armhf), from a copy of the
# source tree
# (dpkg-buildpackage writes its results beside the tree and its work inside
# it), checks each with lintian and lists the native package's files. The
# results, each architecture's .changes with the .deb, the -dbgsym package
# and the .buildinfo it lists, end up in ./build-deb/; the tree is left as it
# was. The native packages' maintainer scripts (the tool's and the MQTT
# bridge's) run with the real dpkg in a scratch root
# (scripts/check-maintscripts.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
native=$(dpkg-architecture -qDEB_HOST_ARCH)
arches=("$native")
for a in arm64 armhf; do [ "$a" = "$native" ] || arches+=("$a"); done

jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

tree_state() { git status --porcelain --ignored 2>/dev/null | grep -v ' build-deb/' || true; }
before=$(tree_state)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/tarnlet-$version"
mkdir "$src"
tar --exclude='./build*' --exclude=./.git --exclude=./demo.json --exclude='./demo.json.*' \
  --exclude=./demo-firmware.bin -cf - . |
  tar -xf - -C "$src"

rm -rf build-deb && mkdir build-deb
# The source package (the project is its own upstream: 3.0 (native)) holds
# the tree's files (but git's own) and nothing that a build leaves in it.
(cd "$src" && find . -type f ! -name .gitignore | sort) >"$work/tree-files"
leftovers=(build build-asan build-deb obj-x86_64-linux-gnu)
for d in "${leftovers[@]}"; do mkdir "$src/$d" && touch "$src/$d/left"; done
touch "$src/demo.json" "$src/demo.json.rtc-offset" "$src/demo-firmware.bin"
(cd "$src" && dpkg-buildpackage -us -uc -S -d) >build-deb/build-source.log 2>&1 ||
  { tail -n 40 build-deb/build-source.log; echo "deb: dpkg-buildpackage -S FAILED"; exit 1; }
for d in "${leftovers[@]}"; do rm -rf "${src:?}/$d"; done
rm -f "$src/demo.json" "$src/demo.json.rtc-offset" "$src/demo-firmware.bin"
tar -tf "$work/tarnlet_$version.tar.xz" | grep -v '/$' | sed "s|^tarnlet-$version/|./|" | sort >"$work/tarred"
diff "$work/tree-files" "$work/tarred" || { echo "deb: the source package is not the tree's files"; exit 1; }
cp "$work/tarnlet_$version.dsc" "$work/tarnlet_$version.tar.xz" build-deb/
for arch in "${arches[@]}"; do
  flags=()
  [ "$arch" = "$native" ] || flags=(-a"$arch")
  log=build-deb/build-$arch.log
  (
    cd "$src"
    DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b "${flags[@]}"
  ) >"$log" 2>&1 || { tail -n 40 "$log"; echo "deb: dpkg-buildpackage for $arch FAILED (see $log)"; exit 1; }
  changes=$work/tarnlet_${version}_${arch}.changes
  # Everything the .changes lists goes with it.
  cp "$changes" build-deb/
  for f in $(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$changes"); do
    cp "$work/$f" build-deb/
  done
done

deb=build-deb/tarnlet_${version}_${native}.deb
echo "== dpkg-deb -c $deb"
listing=$(dpkg-deb -c "$deb")
echo "$listing"
files=$(awk '{print $6}' <<<"$listing")
for f in ./usr/sbin/tarnlet ./usr/share/man/man8/tarnlet.8.gz \
    ./usr/share/bash-completion/completions/tarnlet \
    ./lib/systemd/system/tarnlet-rtc-to-system.service \
    ./lib/systemd/system/tarnlet-system-to-rtc.service \
    ./lib/systemd/system/tarnlet-system-to-rtc.timer \
    ./lib/systemd/system/tarnlet-metrics.service \
    ./lib/systemd/system/tarnlet-metrics.timer \
    ./usr/share/tarnlet/tarnlet.schema.json \
    ./lib/systemd/system/tarnlet-nut.service ./lib/systemd/system/tarnlet-nut.timer \
    ./usr/libexec/tarnlet/tarnlet-nut-state ./usr/libexec/tarnlet/tarnlet-clock-synced \
    ./etc/tarnlet/tarnlet.conf ./lib/systemd/system-shutdown/tarnlet-killpower \
    ./lib/systemd/system-generators/tarnlet-schedule-generator \
    ./lib/systemd/system/tarnlet-schedule.target \
    ./lib/systemd/system/tarnlet-schedule-sleep.service \
    ./lib/systemd/system/tarnlet-i2c-bus.target ./lib/udev/rules.d/60-tarnlet.rules \
    ./usr/share/doc/tarnlet/copyright; do
  grep -qx "$f" <<<"$files" ||
    { echo "deb: $f missing from $deb"; exit 1; }
done
if grep -q tarnlet-sim <<<"$files"; then
  echo "deb: tarnlet-sim must not be packaged"; exit 1
fi
# The MQTT bridge is its own package's, which depends on this very tarnlet;
# the tool needs nothing but the C library.
if grep -q mqtt <<<"$files"; then
  echo "deb: the MQTT bridge's files are in $deb"; exit 1
fi
[ "$(dpkg-deb -f "$deb" Depends)" = "libc6 (>= 2.34)" ] ||
  { echo "deb: $deb depends on $(dpkg-deb -f "$deb" Depends)"; exit 1; }
for arch in "${arches[@]}"; do
  mqtt_deb=build-deb/tarnlet-mqtt_${version}_${arch}.deb
  [ -f "$mqtt_deb" ] || { echo "deb: no $mqtt_deb"; exit 1; }
  mqtt_files=$(dpkg-deb -c "$mqtt_deb" | awk '{print $6}' | grep -v '/$' | sort | tr '\n' ' ')
  want="./lib/systemd/system/tarnlet-mqtt.service ./usr/lib/sysusers.d/tarnlet-mqtt.conf ./usr/sbin/tarnlet-mqtt \
./usr/share/doc/tarnlet-mqtt/changelog.gz ./usr/share/doc/tarnlet-mqtt/copyright \
./usr/share/lintian/overrides/tarnlet-mqtt ./usr/share/man/man8/tarnlet-mqtt.8.gz "
  [ "$mqtt_files" = "$want" ] || { echo "deb: $mqtt_deb holds $mqtt_files"; exit 1; }
  depends=$(dpkg-deb -f "$mqtt_deb" Depends)
  grep -q "^tarnlet (= $version), .*libmosquitto1" <<<"$depends" ||
    { echo "deb: $mqtt_deb depends on $depends"; exit 1; }
done
echo "== $(dpkg-deb -f "build-deb/tarnlet-mqtt_${version}_${native}.deb" Package Depends | tr '\n' ' ')"
for arch in arm64 armhf; do
  dpkg-deb --fsys-tarfile "build-deb/tarnlet_${version}_${arch}.deb" |
    tar -xOf - ./usr/sbin/tarnlet >"$work/tarnlet-$arch"
  machine=$(od -An -tx2 -j18 -N2 "$work/tarnlet-$arch" | tr -d ' ')
  want=$([ "$arch" = arm64 ] && echo 00b7 || echo 0028)
  [ "$machine" = "$want" ] || { echo "deb: $arch's tarnlet is not built for $arch (e_machine $machine)"; exit 1; }
done

# The maintainer scripts keep a unit the user enabled and never enable one;
# they never start, stop or restart a service; an upgrade stops nothing.
# What they do on an upgrade, a removal and a purge is checked by running
# them (below).
dpkg-deb -e "$deb" "$work/control"
scripts=$work/control
enables=$(grep -c 'deb-systemd-helper enable' "$scripts/postinst" || true)
kept=$(grep -c 'was-enabled' "$scripts/postinst" || true)
[ "$enables" -eq "$kept" ] || { echo "deb: postinst enables a unit"; exit 1; }
if cat "$scripts"/p* | grep 'deb-systemd-invoke' | grep -q '\.service'; then
  echo "deb: a maintainer script starts, stops or restarts a service"; exit 1
fi
if [ -f "$scripts/preinst" ] && grep -q 'deb-systemd-invoke' "$scripts/preinst"; then
  echo "deb: preinst stops units on upgrade"; exit 1
fi
for f in /var/lib/prometheus/node-exporter/tarnlet.prom /run/tarnlet/nut.dev; do
  grep -q "rm -f $f" "$scripts/postrm" || { echo "deb: postrm leaves $f"; exit 1; }
done
echo "== maintainer scripts"
rc=0
./scripts/check-maintscripts.sh "$deb" "build-deb/tarnlet-mqtt_${version}_${native}.deb" . || rc=$?
[ "$rc" -eq 0 ] || [ "$rc" -eq 77 ] || { echo "deb: the maintainer scripts FAILED"; exit 1; }

echo "== lintian"
checked=("build-deb/tarnlet_$version.dsc")
for arch in "${arches[@]}"; do checked+=("build-deb/tarnlet_${version}_$arch.changes"); done
for changes in "${checked[@]}"; do
  echo "-- $changes"
  rc=0
  lintian --info --display-info "$changes" >"$work/lintian.out" 2>&1 || rc=$?
  out=$(grep -v '^running with root privileges is not recommended!$' "$work/lintian.out" || true)
  [ "$rc" -eq 0 ] || { echo "$out"; echo "deb: lintian fails on $changes"; exit 1; }
  [ -z "$out" ] || { echo "$out"; echo "deb: lintian reports on $changes"; exit 1; }
done

after=$(tree_state)
if [ "$before" != "$after" ]; then
  diff <(echo "$before") <(echo "$after") || true
  echo "deb: the build left the source tree changed"; exit 1
fi
echo "deb: the source package and ${arches[*]} built, lintian clean on each, tree as it was, in $(( $(date +%s) - start )) s"
