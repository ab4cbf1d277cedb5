#!/usr/bin/env bash
# Multi-core MP3 benchmark: a 10-minute 16-bit stereo 44.1 kHz WAV converted by
# RondelCmd with 1, 2, 4, 8 and all encoder workers (RONDEL_THREADS) and by the
# lame frontend (lame -b 128 -m s --nores, one core). Five runs of each,
# alternating; prints the median wall times, the speed-up over one worker and
# over lame, the processor time they used (user + system: the work, which
# does not depend on how busy the machine is) and the peak memory of each.
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
runs=5
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-multicore-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in sox lame nproc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "multicore_bench: $tool is missing (make deps)"; exit 1; }
done
[ -x "$program" ] || { echo "multicore_bench: $program is not built"; exit 1; }

# Repeatable music-like content: pink noise under a slow sweep and a tone.
sox -R -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 pinknoise \
  synth 600 sine mix 110-3520 synth 600 sine mix 440 vol 0.3

cores=$(nproc)
configs=(lame 1 2 4 8 all)

# Runs one configuration under /usr/bin/time; appends "seconds kilobytes cpu-seconds".
run_config() {
  local config=$1
  local command
  case $config in
    lame) command=(lame --quiet -b 128 -m s --nores "$work/in.wav" "$work/lame.mp3") ;;
    all) command=(env -u RONDEL_THREADS "$program" "$work/in.wav" "-O$work/all.mp3") ;;
    *) command=(env RONDEL_THREADS="$config" "$program" "$work/in.wav" "-O$work/$config.mp3") ;;
  esac
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "${command[@]}" >/dev/null 2>&1
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time.txt" >>"$work/$config.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for config in "${configs[@]}"; do : >"$work/$config.txt"; done
for ((i = 1; i <= runs; i++)); do
  for config in "${configs[@]}"; do run_config "$config"; done
done

declare -A seconds memory cpu
for config in "${configs[@]}"; do
  seconds[$config]=$(cut -d' ' -f1 "$work/$config.txt" | median)
  cpu[$config]=$(cut -d' ' -f3 "$work/$config.txt" | median)
  memory[$config]=$(cut -d' ' -f2 "$work/$config.txt" | sort -n | tail -1)
done

echo "multicore_bench: 10 min 16-bit stereo 44.1 kHz WAV, 128 kbps stereo, no bit reservoir;" \
  "$cores processors available, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for config in "${configs[@]}"; do
  case $config in
    lame) label="lame -b 128 -m s --nores" ;;
    all) label="RondelCmd, all ($cores) workers" ;;
    *) label="RondelCmd, $config worker(s)" ;;
  esac
  workers=$config
  [ "$config" = all ] && workers=$cores
  awk -v label="$label" -v t="${seconds[$config]}" -v one="${seconds[1]}" -v lame="${seconds[lame]}" \
    -v kb="${memory[$config]}" -v cpu="${cpu[$config]}" -v all="$(cut -d' ' -f1 "$work/$config.txt" | tr '\n' ' ')" \
    -v workers="$workers" -v config="$config" 'BEGIN {
      line = sprintf("multicore_bench: %-34s median %6.2f s, %5.2fx lame", label, t, lame / t)
      if (config != "lame") line = line sprintf(", %5.2fx one worker (%.2f per worker)", one / t, one / t / workers)
      printf "%s, processor time %.2f s, peak memory %d KB (runs: %s)\n", line, cpu, kb, all
    }'
done
