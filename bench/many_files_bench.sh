#!/usr/bin/env bash
# Many files at once: 64 generated 30-second 16-bit stereo 44.1 kHz WAVs
# converted three ways, alternating, the median of the runs compared:
#   - RondelCmd, one process per file, as many at once as there are
#     processors (xargs -P), one encoder worker each (RONDEL_THREADS=1);
#   - RondelCmd with its default (every processor on each file), one file
#     after the other;
#   - the lame frontend (lame -b 128 -m s --nores) under xargs -P like the first.
# Then a 1-second file, process start to exit, RondelCmd (default) against
# lame, the median of many runs.
#
# Environment: BENCH_RUNS (default 3), BENCH_SHORT_RUNS (default 30).
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
runs=${BENCH_RUNS:-3}
short_runs=${BENCH_SHORT_RUNS:-30}
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-many-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in sox lame nproc xargs; do
  command -v "$tool" >/dev/null || { echo "many_files_bench: $tool is missing (make deps)"; exit 1; }
done
[ -x "$program" ] || { echo "many_files_bench: $program is not built"; exit 1; }
program=$(realpath "$program")
cores=$(nproc)

mkdir -p "$work/in" "$work/out"
# Each file its own content: pink noise from a seed of its own under a tone.
for ((i = 0; i < 64; i++)); do
  sox -R -n -r 44100 -c 2 -b 16 "$work/in/song$i.wav" synth 30 pinknoise \
    synth 30 sine mix $((220 + 7 * i)) vol 0.3 2>/dev/null
done

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }

export program work
rondel_each() {
  find "$work/in" -name '*.wav' -print0 |
    RONDEL_THREADS=1 xargs -0 -P "$cores" -I{} sh -c \
      'f={}; "$program" "$f" "-O$work/out/$(basename "$f" .wav).mp3" >/dev/null'
}
rondel_sequential() {
  for f in "$work"/in/*.wav; do
    "$program" "$f" "-O$work/out/$(basename "$f" .wav).mp3" >/dev/null
  done
}
lame_each() {
  find "$work/in" -name '*.wav' -print0 |
    xargs -0 -P "$cores" -I{} sh -c \
      'f={}; lame --quiet -b 128 -m s --nores "$f" "$work/out/$(basename "$f" .wav)-lame.mp3"'
}

: >"$work/each.txt"; : >"$work/seq.txt"; : >"$work/lame.txt"
for ((r = 1; r <= runs; r++)); do
  for way in each seq lame; do
    start=$(now)
    case $way in
      each) rondel_each ;;
      seq) rondel_sequential ;;
      lame) lame_each ;;
    esac
    elapsed "$start" "$(now)" >>"$work/$way.txt"
  done
done
each=$(median <"$work/each.txt")
seq=$(median <"$work/seq.txt")
lame=$(median <"$work/lame.txt")
echo "many_files_bench: 64 files of 30 s, $cores processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v e="$each" -v s="$seq" -v l="$lame" -v c="$cores" -v runs="$runs" 'BEGIN {
  printf "many_files_bench: RondelCmd, xargs -P %d, 1 worker each: median %.2f s (%.2fx lame)\n", c, e, l / e
  printf "many_files_bench: RondelCmd, all workers, one file after the other: median %.2f s (%.2fx lame)\n", s, l / s
  printf "many_files_bench: lame, xargs -P %d: median %.2f s; %d runs each\n", c, l, runs }'

# Start-up: a 1-second file, process start to exit.
sox -R -n -r 44100 -c 2 -b 16 "$work/short.wav" synth 1 pinknoise synth 1 sine mix 440 vol 0.3
: >"$work/short-rondel.txt"; : >"$work/short-lame.txt"
for ((r = 1; r <= short_runs; r++)); do
  start=$(now)
  "$program" "$work/short.wav" "-O$work/short.mp3" >/dev/null
  elapsed "$start" "$(now)" >>"$work/short-rondel.txt"
  start=$(now)
  lame --quiet -b 128 -m s --nores "$work/short.wav" "$work/short-lame.mp3"
  elapsed "$start" "$(now)" >>"$work/short-lame.txt"
done
awk -v a="$(median <"$work/short-rondel.txt")" -v b="$(median <"$work/short-lame.txt")" \
  -v n="$short_runs" 'BEGIN {
  printf "many_files_bench: 1-second file, start to exit: RondelCmd median %.1f ms, lame %.1f ms (ratio %.2f, %d runs each)\n",
    a * 1000, b * 1000, a / b, n }'
