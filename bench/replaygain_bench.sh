#!/usr/bin/env bash
# What --replaygain costs on every core: a 16-bit stereo 44.1 kHz WAV
# (pink noise whose level moves, 600 s by default) converted by RondelCmd on
# all workers with and without --replaygain. The runs alternate and the
# medians are compared, so that the load of a shared machine falls on all of
# them alike. Prints the median wall times and the ratio of the two.
#
# Environment:
#   BENCH_SECONDS   length of the input (default 600)
#   BENCH_RUNS      runs of each configuration (default 7)
#   BENCH_BASELINE  another RondelCmd measured beside this one (before/after)
set -euo pipefail

build=${1:-build-bench}
program=$(realpath "$build/RondelCmd")
seconds=${BENCH_SECONDS:-600}
runs=${BENCH_RUNS:-7}
baseline=${BENCH_BASELINE:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-replaygain-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in sox /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "replaygain_bench: $tool is missing (make deps)"; exit 1; }
done
[ -z "$baseline" ] || baseline=$(realpath "$baseline")

sox -n -r 44100 -b 16 -c 2 "$work/in.wav" synth "$seconds" pinknoise synth "$seconds" sine \
  amod 0.3 70 gain -6 2>/dev/null
export HOME=$work XDG_CONFIG_HOME=$work/config

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Wall time of one run ($1: program, $2: tag, then its options) to the millisecond.
measure() {
  local program=$1 tag=$2; shift 2
  local start end
  start=$(date +%s.%N)
  "$program" "$work/in.wav" "-O$work/$tag.mp3" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/$tag.txt"
}

programs=("this:$program")
[ -z "$baseline" ] || programs+=("baseline:$baseline")
for ((run = 0; run < runs; ++run)); do
  for entry in "${programs[@]}"; do
    measure "${entry#*:}" "${entry%%:*}-plain"
    measure "${entry#*:}" "${entry%%:*}-gain" --replaygain
  done
done

echo "replaygain_bench: ${seconds} s WAV on all workers, median of $runs runs"
for entry in "${programs[@]}"; do
  name=${entry%%:*}
  plain=$(median <"$work/$name-plain.txt")
  gain=$(median <"$work/$name-gain.txt")
  awk -v n="$name" -v p="$plain" -v g="$gain" \
    'BEGIN { printf "  %-8s plain %6.3f s   --replaygain %6.3f s   ratio %.2f\n", n, p, g, g / p }'
done
if [ -n "$baseline" ]; then
  awk -v a="$(median <"$work/this-gain.txt")" -v b="$(median <"$work/baseline-gain.txt")" \
    'BEGIN { printf "  --replaygain, this against the baseline: %.2f\n", a / b }'
fi
