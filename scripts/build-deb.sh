#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree (dpkg-buildpackage
# writes its results beside the tree), checks it with lintian and lists its
# files. The .deb ends up in ./build-deb/.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$(date +%s)
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=tarnlet_${version}_${arch}.deb

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tarnlet-${version%-*}"
tar --exclude='./build*' --exclude=./.git --exclude=./demo.json --exclude=./demo-firmware.bin -cf - . |
  tar -xf - -C "$work/tarnlet-${version%-*}"
(
  cd "$work/tarnlet-${version%-*}"
  DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b
) > build-deb.log 2>&1 || { tail -n 40 build-deb.log; echo "deb: dpkg-buildpackage FAILED (see build-deb.log)"; exit 1; }

rm -rf build-deb && mkdir build-deb
cp "$work/$deb" "$work"/tarnlet_"${version}"_"${arch}".changes build-deb/
mv build-deb.log build-deb/

echo "== dpkg-deb -c build-deb/$deb"
dpkg-deb -c "build-deb/$deb"
for f in ./usr/sbin/tarnlet ./usr/share/man/man8/tarnlet.8.gz \
    ./usr/share/bash-completion/completions/tarnlet \
    ./lib/systemd/system/tarnlet-rtc-to-system.service \
    ./lib/systemd/system/tarnlet-system-to-rtc.service \
    ./lib/systemd/system/tarnlet-system-to-rtc.timer \
    ./lib/systemd/system/tarnlet-metrics.service \
    ./lib/systemd/system/tarnlet-metrics.timer \
    ./usr/share/tarnlet/tarnlet.schema.json \
    ./lib/systemd/system/tarnlet-nut.service ./lib/systemd/system/tarnlet-nut.timer \
    ./usr/libexec/tarnlet/tarnlet-nut-state ./etc/tarnlet/nut.conf \
    ./lib/systemd/system-shutdown/tarnlet-killpower; do
  dpkg-deb -c "build-deb/$deb" | awk '{print $6}' | grep -qx "$f" ||
    { echo "deb: $f missing from $deb"; exit 1; }
done
if dpkg-deb -c "build-deb/$deb" | grep -q tarnlet-sim; then
  echo "deb: tarnlet-sim must not be packaged"; exit 1
fi
# The maintainer scripts may keep a unit the user enabled, never enable or
# start one themselves.
dpkg-deb -e "build-deb/$deb" "$work/control"
if [ -f "$work/control/postinst" ]; then
  enables=$(grep -c 'deb-systemd-helper enable' "$work/control/postinst" || true)
  kept=$(grep -c 'was-enabled' "$work/control/postinst" || true)
  if grep -q 'deb-systemd-invoke' "$work/control/postinst" || [ "$enables" -ne "$kept" ]; then
    echo "deb: postinst enables or starts a unit"; exit 1
  fi
fi

echo "== lintian"
lintian --fail-on error --info "build-deb/$deb" || { echo "deb: lintian reports errors"; exit 1; }
echo "deb: $deb built, lintian clean of errors, in $(( $(date +%s) - start )) s"
