#!/usr/bin/env bash
# Instructions spent in exchange_byte itself (its own instructions, not the
# port calls it makes), per exchanged bit, from callgrind's counts, for Read
# One Block Direct (64 read frames of 140 bytes: 71,680 bits) at WAIT 0, 128
# and 255 with ACK 1 and FLAME 0. Counts are exact and repeatable; the
# busy wait's share grows in a straight line with WAIT.
# Usage: bench/callgrind.sh [path to the built qor]
set -euo pipefail
qor=$(realpath "${1:-BUILD/qor}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '0\n1\n0\n0\n' | "$qor" >/dev/null 2>&1  # a formatted card.mcr
bits=$((64 * 140 * 8))
declare -A self
for wait in 0 128 255; do
  printf '%s\n1\n0\n3\n0\n\n' "$wait" |
    valgrind --tool=callgrind --callgrind-out-file="cg.$wait" "$qor" >/dev/null 2>&1
  self[$wait]=$(callgrind_annotate --inclusive=no "cg.$wait" 2>/dev/null |
    awk '/exchange_byte/ { gsub(",", "", $1); print $1; exit }')
  echo "WAIT $wait: exchange_byte itself ${self[$wait]} instructions, $(awk -v s="${self[$wait]}" -v b="$bits" 'BEGIN { printf "%.2f", s / b }') per bit"
done
for wait in 128 255; do
  echo "busy wait from WAIT $wait: $(awk -v s="${self[$wait]}" -v z="${self[0]}" -v b="$bits" -v w="$wait" 'BEGIN { printf "%.3f", (s - z) / (b * w) }') instructions per count"
done
