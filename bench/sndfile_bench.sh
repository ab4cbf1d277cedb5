#!/usr/bin/env bash
# The libsndfile input against the tools, on one 300-second 16-bit stereo
# 44.1 kHz FLAC of music-like noise under a tone (made by sox, level 5):
#   - decoding alone: the input (bench/sndfile_decode) against `flac -d` to
#     /dev/null and ffmpeg to raw PCM on /dev/null;
#   - converting with every worker: RondelCmd on the FLAC against RondelCmd
#     on the same audio as a WAV (the goal: at most 1.3 times the WAV's time),
#     and the FLAC through a pipe.
# Whole-process wall times; the runs of the ways alternate and the medians
# are compared, so that the load of a shared machine falls on all alike.
#
# Environment: BENCH_RUNS (default 5).
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
decoder="$build/bench/sndfile_decode"
runs=${BENCH_RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-sndfile-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in sox flac ffmpeg; do
  command -v "$tool" >/dev/null || { echo "sndfile_bench: $tool is missing (make deps)"; exit 1; }
done
[ -x "$program" ] || { echo "sndfile_bench: $program is not built"; exit 1; }
[ -x "$decoder" ] || { echo "sndfile_bench: $decoder is not built (libsndfile missing?)"; exit 0; }

sox -R -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 300 pinknoise synth 300 sine mix 330 vol 0.3
flac -s -5 -o "$work/song.flac" "$work/song.wav"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }

ways=(input flac ffmpeg wav flacfile flacpipe)
for way in "${ways[@]}"; do : >"$work/$way.txt"; done
for ((r = 1; r <= runs; r++)); do
  for way in "${ways[@]}"; do
    start=$(now)
    case $way in
      input) "$decoder" "$work/song.flac" >/dev/null ;;
      flac) flac -s -d -c "$work/song.flac" >/dev/null ;;
      ffmpeg) ffmpeg -nostdin -v error -i "$work/song.flac" -f s16le - >/dev/null ;;
      wav) "$program" "$work/song.wav" "-O$work/wav.mp3" --quiet >/dev/null ;;
      flacfile) "$program" "$work/song.flac" "-O$work/flac.mp3" --quiet >/dev/null ;;
      flacpipe) "$program" - "-O$work/pipe.mp3" --quiet <"$work/song.flac" >/dev/null ;;
    esac
    elapsed "$start" "$(now)" >>"$work/$way.txt"
  done
done
cmp -s "$work/flac.mp3" "$work/pipe.mp3" || echo "sndfile_bench: the FLAC through a pipe gave other bytes"
for way in "${ways[@]}"; do declare "m_$way=$(median <"$work/$way.txt")"; done
echo "sndfile_bench: 300 s FLAC ($(stat -c %s "$work/song.flac") bytes), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg), $runs runs each"
awk -v i="$m_input" -v f="$m_flac" -v g="$m_ffmpeg" 'BEGIN {
  printf "sndfile_bench: decode: input median %.3f s (%.0fx real time), flac -d %.3f s, ffmpeg %.3f s; input/flac %.2f, input/ffmpeg %.2f\n",
    i, 300 / i, f, g, i / f, i / g }'
awk -v w="$m_wav" -v f="$m_flacfile" -v p="$m_flacpipe" 'BEGIN {
  printf "sndfile_bench: convert, all workers: WAV median %.3f s, FLAC %.3f s (%.2fx the WAV), FLAC through a pipe %.3f s (%.2fx)\n",
    w, f, f / w, p, p / w }'
