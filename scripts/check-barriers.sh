#!/bin/sh
# check-barriers.sh OBJDUMP BINARY BARRIER_ERE FORBIDDEN_ERE [SUFFIX]
# Disassembles platform_mmio_read32SUFFIX and platform_mmio_write32SUFFIX in
# BINARY and checks that each has a barrier matching BARRIER_ERE before and
# after its access (two at least) and no instruction matching FORBIDDEN_ERE.
set -eu
objdump=$1 binary=$2 barrier=$3 forbidden=$4 suffix=${5:-}
listing=$("$objdump" -d -C "$binary")
failed=0
for fn in platform_mmio_read32$suffix platform_mmio_write32$suffix; do
  body=$(printf '%s\n' "$listing" | awk -v fn="$fn" '
    $0 ~ "^[0-9a-f]+ <" fn "\\(" { on = 1; print; next }
    on && NF == 0 { exit }
    on { print }')
  if [ -z "$body" ]; then
    echo "$fn: not found in $binary"
    failed=1
    continue
  fi
  printf '%s\n' "$body"
  count=$(printf '%s\n' "$body" | grep -E -c "$barrier" || true)
  if [ "$count" -lt 2 ]; then
    echo "$fn: $count barrier(s) matching '$barrier', expected 2"
    failed=1
  fi
  if printf '%s\n' "$body" | grep -E -q "[[:space:]]($forbidden)[[:space:]]"; then
    echo "$fn: has an instruction matching '$forbidden'"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "barriers ok: $binary"
exit "$failed"
