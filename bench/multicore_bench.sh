#!/usr/bin/env bash
# Multi-core MP3 benchmark: 16-bit stereo 44.1 kHz WAVs of several lengths
# converted by RondelCmd with one encoder worker and with 2, 4, 8 and all
# workers (RONDEL_THREADS), against the ceiling of this machine: the
# throughput gain of N concurrent single-stream lame processes
# (lame -b 128 -m s --nores, one file each) over one lame process, measured
# with the same file, in the same run. The runs of every configuration of a
# length alternate, and the medians are compared, so that the load of a
# shared machine falls on all of them alike.
#
# Prints, for each length and worker count: RondelCmd's speed-up over one
# worker, the ceiling, and the share of the ceiling reached; then the peak
# memory at each worker count.
#
# Environment:
#   BENCH_LENGTHS    lengths in seconds (default "60 200 600 3600")
#   BENCH_RUNS       runs of each configuration (default 3)
#   BENCH_LONG_RUNS  runs for lengths of 1800 s and more (default 1)
#   BENCH_BASELINE   another RondelCmd to measure beside this one (before/after)
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
lengths=${BENCH_LENGTHS:-60 200 600 3600}
baseline=${BENCH_BASELINE:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-multicore-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in sox lame nproc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "multicore_bench: $tool is missing (make deps)"; exit 1; }
done
[ -x "$program" ] || { echo "multicore_bench: $program is not built"; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "multicore_bench: $baseline is not a program"; exit 1; }
program=$(realpath "$program")
[ -z "$baseline" ] || baseline=$(realpath "$baseline")

cores=$(nproc)
counts=(2 4 8 "$cores")

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs a command under /usr/bin/time; appends "seconds kilobytes" to a file.
# The wall time is taken to the millisecond around it (time's own has 10 ms
# steps, a tenth of the shortest runs here).
measure() {
  local out=$1; shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v kb="$(cat "$work/time.txt")" \
    'BEGIN { printf "%.3f %d\n", b - a, kb }' >>"$out"
}

# RondelCmd ($1: program, $2: tag) with $3 workers.
run_rondel() {
  measure "$work/$2-$3.txt" env RONDEL_THREADS="$3" "$1" "$work/in.wav" "-O$work/$2-$3.mp3"
}

# N lame processes at once, each converting the file to an output of its own.
run_lames() {
  local n=$1 i
  local start end
  start=$(date +%s.%N)
  for ((i = 0; i < n; i++)); do
    lame --quiet -b 128 -m s --nores "$work/in.wav" "$work/lame-$i.mp3" &
  done
  wait
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f 0\n", b - a }' >>"$work/lame-$n.txt"
}

echo "multicore_bench: 16-bit stereo 44.1 kHz WAV, 128 kbps stereo, no bit reservoir;" \
  "$cores processors available, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "multicore_bench: speed-up = one worker's median time / N workers' median time;" \
  "ceiling = N x one lame's median time / N concurrent lames' median time"

for length in $lengths; do
  runs=${BENCH_RUNS:-3}
  [ "$length" -lt 1800 ] || runs=${BENCH_LONG_RUNS:-1}
  # Repeatable music-like content: pink noise under a slow sweep and a tone.
  sox -R -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "$length" pinknoise \
    synth "$length" sine mix 110-3520 synth "$length" sine mix 440 vol 0.3
  rm -f "$work"/*.txt
  tags=(new)
  [ -z "$baseline" ] || tags+=(old)
  for ((r = 1; r <= runs; r++)); do
    for workers in 1 "${counts[@]}"; do
      run_rondel "$program" new "$workers"
      [ -z "$baseline" ] || run_rondel "$baseline" old "$workers"
      run_lames "$workers"
    done
  done
  # Bytes identical for every worker count.
  same=identical
  for workers in "${counts[@]}"; do
    cmp -s "$work/new-2.mp3" "$work/new-$workers.mp3" || same=DIFFERENT
  done
  lame1=$(cut -d' ' -f1 "$work/lame-1.txt" | median)
  for tag in "${tags[@]}"; do
    one=$(cut -d' ' -f1 "$work/$tag-1.txt" | median)
    label="RondelCmd"
    [ "$tag" = new ] || label="baseline "
    for workers in "${counts[@]}"; do
      t=$(cut -d' ' -f1 "$work/$tag-$workers.txt" | median)
      lames=$(cut -d' ' -f1 "$work/lame-$workers.txt" | median)
      kb=$(cut -d' ' -f2 "$work/$tag-$workers.txt" | sort -n | tail -1)
      awk -v len="$length" -v w="$workers" -v one="$one" -v t="$t" -v l1="$lame1" -v ln="$lames" \
        -v kb="$kb" -v label="$label" -v runs="$runs" 'BEGIN {
          speed = one / t; ceiling = w * l1 / ln
          printf "multicore_bench: %5d s %s %2d workers: speed-up %5.2fx (1 worker %.2f s, %2d: %.2f s), ceiling %5.2fx, share %.2f, peak %d KB, %d runs\n",
            len, label, w, speed, one, w, t, ceiling, speed / ceiling, kb, runs }'
    done
  done
  echo "multicore_bench: $length s: RondelCmd's bytes for 2 to $cores workers: $same"
  [ "$same" = identical ] || exit 1
done
