#!/usr/bin/env bash
# Instructions spent in exchange_byte itself (its own instructions, not the
# port calls it makes), per exchanged bit, from callgrind's counts, for Read
# One Block Direct (64 read frames of 140 bytes: 71,680 bits) at WAIT 0, 128
# and 255 with ACK 1 and FLAME 0. Counts are exact and repeatable; the
# busy wait's share grows in a straight line with WAIT.
# Usage: bench/callgrind.sh [--check] [path to the built qor]
# With --check it fails (status 1) unless exchange_byte costs at most 20
# instructions a bit at WAIT 0 and the busy wait 2 to 8 instructions a count,
# the same at WAIT 128 and 255 within 1 %: a wait the optimizer folded away,
# one that runs a count too many, or a WAIT that never reaches the exchange.
set -euo pipefail
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
qor=$(realpath "${1:-BUILD/qor}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# A link fault ends the run instead of making it repeat a frame for ever,
# and each run under valgrind has a time limit of its own, so that no
# valgrind outlives a check that was stopped.
export QOR_SIM_FAULTS=give_up=300
printf '0\n1\n0\n0\n' | "$qor" >/dev/null 2>&1  # a formatted card.mcr
bits=$((64 * 140 * 8))
declare -A self
for wait in 0 128 255; do
  printf '%s\n1\n0\n3\n0\n\n' "$wait" |
    timeout 40 valgrind --tool=callgrind --callgrind-out-file="cg.$wait" "$qor" >/dev/null 2>&1
  self[$wait]=$(callgrind_annotate --inclusive=no "cg.$wait" 2>/dev/null |
    awk '/exchange_byte/ && !found { gsub(",", "", $1); print $1; found = 1 }')  # reads to the end: no SIGPIPE
  echo "WAIT $wait: exchange_byte itself ${self[$wait]} instructions, $(awk -v s="${self[$wait]}" -v b="$bits" 'BEGIN { printf "%.2f", s / b }') per bit"
done
declare -A per_count
for wait in 128 255; do
  per_count[$wait]=$(awk -v s="${self[$wait]}" -v z="${self[0]}" -v b="$bits" -v w="$wait" 'BEGIN { printf "%.3f", (s - z) / (b * w) }')
  echo "busy wait from WAIT $wait: ${per_count[$wait]} instructions per count"
done
if [ "$check" = 1 ]; then
  awk -v z="${self[0]}" -v b="$bits" -v a="${per_count[128]}" -v c="${per_count[255]}" 'BEGIN {
    bad = 0
    if (z / b > 20) { print "FAIL: more than 20 instructions a bit at WAIT 0"; bad = 1 }
    if (a < 2 || c < 2) { print "FAIL: the busy wait costs under 2 instructions a count"; bad = 1 }
    if (a > 8 || c > 8) { print "FAIL: the busy wait costs over 8 instructions a count"; bad = 1 }
    d = a - c; if (d < 0) d = -d
    if (d > 0.01 * c) { print "FAIL: the busy wait is no straight line"; bad = 1 }
    if (!bad) print "ok"
    exit bad
  }'
fi
