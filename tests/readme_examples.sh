#!/usr/bin/env bash
# Runs every command of the README's "Ten things to try on the simulated
# Pi", in order, on a fresh world in a scratch folder, and compares what each
# printed on standard output with the listing below it (a line that a
# progress figure rewrites in place, with backspaces or carriage returns, as
# a terminal shows it at the end).
#   tests/readme_examples.sh README.md TARNLET_SIM DEMO_FIRMWARE_TOOL
set -euo pipefail
readme=$(realpath "$1") sim=$(realpath "$2") firmware_tool=$(realpath "$3")
command -v jq >/dev/null || { echo "readme: jq is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#!/bin/sh\nexec "%s" "%s/demo.json" "$@"\n' "$sim" "$work" >"$work/demo.sh"
chmod +x "$work/demo.sh"
"$firmware_tool" "$work/demo-firmware.bin"

# The section's listings: "    $ COMMAND" lines, each followed by the lines
# it printed, to the next command or the end of the listing.
awk -v dir="$work" '
  /^## Ten things to try/ { on = 1; next }
  /^## / { on = 0 }
  !on { next }
  /^    \$ / { n++; file = sprintf("%s/%03d", dir, n); print substr($0, 7) >file ".cmd"; printf "" >file ".want"; next }
  /^    / && n { if (blank && file) { printf "%s", blank >>file ".want" } blank = ""; print substr($0, 5) >>file ".want"; next }
  /^$/ && file { blank = blank "\n"; next }
  { file = ""; blank = "" }
' "$readme"

# Each line as a terminal leaves it.
as_shown() {
  perl -ne 'chomp; my @line; my $at = 0;
    for my $c (split //) {
      if ($c eq "\b") { $at-- if $at > 0 } elsif ($c eq "\r") { $at = 0 } else { $line[$at++] = $c }
    }
    print join("", map { defined ? $_ : " " } @line), "\n"'
}

count=0 failed=0
for cmd in "$work"/*.cmd; do
  want=${cmd%.cmd}.want
  got=${cmd%.cmd}.got
  (cd "$work" && bash -c "$(cat "$cmd")" 2>/dev/null) | as_shown >"$got" || true
  count=$((count + 1))
  if ! diff -u --label "README: \$ $(cat "$cmd")" --label "printed" "$want" "$got"; then
    failed=$((failed + 1))
  fi
done
[ "$count" -ge 10 ] || { echo "readme: only $count commands found"; exit 1; }
echo "readme: $count commands, $failed printed otherwise than the README shows"
[ "$failed" -eq 0 ]
