#!/bin/sh
# check-dmb-confined.sh OBJDUMP BINARY
# An ARMv6 build chooses its barrier at start: every dmb in BINARY must sit
# in one of the accessors named *_dmb, which only a CPU that reports ARMv7 or
# later is sent to; the *_cp15 accessors, the ARMv6 path, hold none.
set -eu
objdump=$1 binary=$2
listing=$("$objdump" -d -C "$binary")
offenders=$(printf '%s\n' "$listing" | awk '
  /^[0-9a-f]+ <.*>:$/ { fn = $0; next }
  /[[:space:]]dmb([[:space:]]|$)|f57ff05f/ { if (fn !~ /_dmb\(/) print fn }' | sort -u)
if [ -n "$offenders" ]; then
  echo "dmb outside the *_dmb accessors:"
  printf '%s\n' "$offenders"
  exit 1
fi
count=$(printf '%s\n' "$listing" | grep -E -c '[[:space:]]dmb([[:space:]]|$)|f57ff05f' || true)
if [ "$count" -lt 4 ]; then
  echo "expected the two *_dmb accessors with two dmb each, found $count dmb"
  exit 1
fi
echo "dmb confined to the *_dmb accessors: $binary"
