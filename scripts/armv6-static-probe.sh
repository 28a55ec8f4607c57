#!/bin/sh
# armv6-static-probe.sh SOURCE_DIR WORK_DIR
# Debian's armhf libraries are ARMv7 code and do not run on an ARMv6 CPU.
# Its armel C library is ARMv5 code, which does: the barrier probe and the
# real platform are built for ARMv6 (soft float) and linked statically
# against it, then run under qemu on an ARM1176 (a Pi 1's CPU), which must
# take the CP15 barrier (a dmb there would end the run with SIGILL), and on
# a Cortex-A7, which must take dmb.
set -eu
src=$1 work=$2
mkdir -p "$work"
# The build gives the real platform the schedule's flag path; the probe
# never reaches the schedule, so any path compiles it.
arm-linux-gnueabi-g++ -std=c++20 -O2 -march=armv6 -marm -mfloat-abi=soft -static \
  -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -DTARNLET_SCHEDULE_FLAG='"/nonexistent"' -I"$src" \
  "$src/platform/barrier_probe.cpp" "$src/platform/platform_real.cpp" -o "$work/barrier_probe_armv6"
failed=0
for pair in arm1176:cp15 cortex-a7:dmb; do
  cpu=${pair%%:*} want="${pair#*:} 5a"
  got=$(qemu-arm -cpu "$cpu" "$work/barrier_probe_armv6" 2>&1) || got="$got (exit $?)"
  echo "$cpu: $got"
  [ "$got" = "$want" ] || { echo "$cpu: expected '$want'"; failed=1; }
done
exit "$failed"
