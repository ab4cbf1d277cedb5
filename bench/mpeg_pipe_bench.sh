#!/usr/bin/env bash
# MPEG Layer III inside a WAV container is decoded as it is read, from a file
# and from a pipe alike, so its memory does not grow with its length: 20
# minutes of 128 kbit/s MPEG in an RF64 file (written by ffmpeg) are
# converted through a pipe on two workers and from the file, and the peak
# resident size of each whole process is printed (GNU time). The pipe run
# fails the bench above 48 MB.
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-mpeg-pipe-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
for tool in ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "mpeg_pipe_bench: $tool is missing (make deps)"; exit 1; }
done
[ -x "$program" ] || { echo "mpeg_pipe_bench: $program is not built"; exit 1; }

ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1200" \
  -ac 2 -c:a libmp3lame -b:a 128k -rf64 always -f wav "$work/mpeg.wav"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" RONDEL_THREADS=2
mkdir -p "$HOME"
peak_kb=0
peak() {  # label, how: prints the peak resident size and keeps it in peak_kb
  if [ "$2" = pipe ]; then
    peak_kb=$(cat "$work/mpeg.wav" | /usr/bin/time -f %M "$program" - "-O$work/out.mp3" 2>&1 >/dev/null | tail -n 1)
  else
    peak_kb=$(/usr/bin/time -f %M "$program" "$work/mpeg.wav" "-O$work/out.mp3" 2>&1 >/dev/null | tail -n 1)
  fi
  awk -v label="$1" -v kb="$peak_kb" 'BEGIN { printf "%-34s %6.1f MB peak\n", label, kb / 1000 }'
}
echo "20 minutes of MPEG Layer III in RF64, two workers:"
peak "from the file" file
peak "through a pipe" pipe
[ "$peak_kb" -le 48000 ] || { echo "mpeg_pipe_bench: the pipe run grew past 48 MB"; exit 1; }
