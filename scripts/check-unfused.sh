#!/bin/sh
# check-unfused.sh OBJDUMP BINARY
# The printed readings depend on every double multiply and add being rounded
# on its own. Fails when BINARY holds a fused multiply-add of any of the CPUs
# tarnlet is built for: x86-64 vfmadd/vfmsub/vfnmadd/vfnmsub, AArch64
# fmadd/fmsub/fnmadd/fnmsub/fmla/fmls, ARM vfma/vfms/vfnma/vfnms. (The VFP
# vmla and vmls round the product first, so they are not fused.)
set -eu
objdump=$1 binary=$2
fused='[[:space:]](v?fn?madd[a-z0-9]*|v?fn?msub[a-z0-9]*|fml[as]|vfn?m[as])([.[:space:]]|$)'
found=$("$objdump" -d -C "$binary" | awk -v re="$fused" '
  /^[0-9a-f]+ </ { fn = $0; next }
  $0 ~ re { print fn; print }')
if [ -n "$found" ]; then
  printf '%s\n' "$found"
  echo "fused multiply-add in $binary"
  exit 1
fi
echo "no fused multiply-add: $binary"
