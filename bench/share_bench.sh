#!/usr/bin/env bash
# The share of the machine that one song's conversion reaches: for each row,
# RondelCmd with every worker against one worker, beside the ceiling of this
# machine measured in the same run (N concurrent single-stream
# `lame -b 128 -m s --nores` processes, each converting the same file,
# against one), and the share = speed-up / ceiling. The runs of a row
# alternate (one worker, all workers, one lame, N lames) and the medians are
# compared, so that the load of a shared machine falls on all of them alike.
#
# Rows: CBR 128 kbps songs of 60, 200 and 600 s; the 200 s song with
# --vbr=2; the 200 s song on 2 processors (taskset, for RondelCmd and the
# lames alike). 16-bit stereo 44.1 kHz, music-like content from sox.
#
# Environment: BENCH_RUNS, runs of each configuration (default 5);
# BENCH_ROWS, the rows to measure (default "60 200 600 2cores vbr").
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
runs=${BENCH_RUNS:-5}
rows=" ${BENCH_ROWS:-60 200 600 2cores vbr} "
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-share-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in sox lame nproc taskset; do
  command -v "$tool" >/dev/null || { echo "share_bench: $tool is missing (make deps)"; exit 1; }
done
[ -x "$program" ] || { echo "share_bench: $program is not built"; exit 1; }
program=$(realpath "$program")
cores=$(nproc)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Appends the wall seconds of a command (to the millisecond) to file $1.
timed() {
  local out=$1 start end
  shift
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }' >>"$out"
}

lames() {
  local n=$1 pin=$2 i
  for ((i = 0; i < n; i++)); do
    $pin lame --quiet -b 128 -m s --nores "$work/in.wav" "$work/lame-$i.mp3" &
  done
  wait
}

rondel() {
  local workers=$1 pin=$2
  shift 2
  RONDEL_THREADS=$workers $pin "$program" "$work/in.wav" "-O$work/out-$workers.mp3" "$@"
}

# One row: $1 label, $2 length in seconds, $3 processors (all or 2), then
# RondelCmd's extra options.
row() {
  local label=$1 length=$2 width=$3
  shift 3
  local pin="" n=$cores
  if [ "$width" != all ]; then
    pin="taskset -c 0-$((width - 1))"
    n=$width
  fi
  sox -R -n -r 44100 -c 2 -b 16 "$work/in.wav" synth "$length" pinknoise \
    synth "$length" sine mix 110-3520 synth "$length" sine mix 440 vol 0.3
  rm -f "$work"/*.txt
  local r
  for ((r = 1; r <= runs; r++)); do
    timed "$work/one.txt" rondel 1 "$pin" "$@"
    timed "$work/all.txt" rondel "$n" "$pin" "$@"
    timed "$work/lame1.txt" lames 1 "$pin"
    timed "$work/lameN.txt" lames "$n" "$pin"
  done
  awk -v label="$label" -v n="$n" -v runs="$runs" \
    -v one="$(median <"$work/one.txt")" -v all="$(median <"$work/all.txt")" \
    -v l1="$(median <"$work/lame1.txt")" -v ln="$(median <"$work/lameN.txt")" 'BEGIN {
      speed = one / all; ceiling = n * l1 / ln
      printf "| %s | %.2fx (%.3f s / %.3f s) | %.2fx | %.2f |\n", label, speed, one, all, ceiling, speed / ceiling }'
}

echo "share_bench: $cores processors, load average $(cut -d' ' -f1-3 /proc/loadavg), medians of $runs runs"
echo
echo "| file | speed-up of all workers over one | ceiling | share |"
echo "| --- | --- | --- | --- |"
[[ $rows != *" 60 "* ]] || row "60 s song" 60 all
[[ $rows != *" 200 "* ]] || row "200 s song" 200 all
[[ $rows != *" 600 "* ]] || row "600 s" 600 all
[[ $rows != *" 2cores "* ]] || row "200 s on 2 cores (taskset)" 200 2
[[ $rows != *" vbr "* ]] || row "200 s \`--vbr=2\`" 200 all --vbr=2
