#!/usr/bin/env bash
# Whole-program MP3 benchmark: a 10-minute 16-bit stereo 44.1 kHz WAV converted
# by RondelCmd (default settings: 128 kbps, plain stereo, no bit reservoir)
# and by the lame frontend with the same settings and the same quality level
# (3, the library's default, which RondelCmd leaves in place), with and
# without its loudness analysis. Five runs each,
# alternating; prints the median wall times, their ratio and peak memory, and
# checks that both wrote the same frames. Then the peak memory of RondelCmd
# for the other input kinds, MPEG-in-WAV also for one hour.
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
runs=5
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-mp3-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

for tool in sox ffmpeg lame /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "mp3_bench: $tool is missing (make deps)"; exit 1; }
done
[ -x "$program" ] || { echo "mp3_bench: $program is not built"; exit 1; }

# Repeatable music-like content: pink noise under a slow sweep and a tone.
sox -R -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 600 pinknoise \
  synth 600 sine mix 110-3520 synth 600 sine mix 440 vol 0.3

# Runs a command under /usr/bin/time and appends "seconds kilobytes" to a file.
measure() {
  local out=$1; shift
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt" >>"$out"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/rondel.txt"
: >"$work/lame.txt"
: >"$work/lame-norg.txt"
# The frontend also analyses the loudness (ReplayGain) by default; the third
# command leaves that out, so it does no more than the encoding RondelCmd does.
for ((i = 1; i <= runs; i++)); do
  # One encoder stream: the frames are then the lame frontend's own.
  measure "$work/rondel.txt" env RONDEL_THREADS=1 "$program" "$work/in.wav" "-O$work/rondel.mp3"
  measure "$work/lame.txt" lame --quiet -q 3 -b 128 -m s --nores -t "$work/in.wav" "$work/lame.mp3"
  measure "$work/lame-norg.txt" lame --quiet -q 3 -b 128 -m s --nores -t --noreplaygain \
    "$work/in.wav" "$work/lame-norg.mp3"
done

rondel_time=$(cut -d' ' -f1 "$work/rondel.txt" | median)
lame_time=$(cut -d' ' -f1 "$work/lame.txt" | median)
norg_time=$(cut -d' ' -f1 "$work/lame-norg.txt" | median)
rondel_mem=$(cut -d' ' -f2 "$work/rondel.txt" | sort -n | tail -1)
lame_mem=$(cut -d' ' -f2 "$work/lame.txt" | sort -n | tail -1)

# RondelCmd's file is the encoder's frames followed by the 128-byte ID3v1 block.
size=$(stat -c %s "$work/rondel.mp3")
head -c $((size - 128)) "$work/rondel.mp3" >"$work/rondel-frames.mp3"
if cmp -s "$work/rondel-frames.mp3" "$work/lame.mp3" && cmp -s "$work/lame.mp3" "$work/lame-norg.mp3"
then frames="identical"; else frames="DIFFERENT"; fi

echo "mp3_bench: 10 min 16-bit stereo 44.1 kHz WAV, 128 kbps stereo, no bit reservoir, quality 3"
echo "mp3_bench: RondelCmd median wall time ${rondel_time} s over $runs runs (all: $(cut -d' ' -f1 "$work/rondel.txt" | tr '\n' ' '))"
echo "mp3_bench: lame      median wall time ${lame_time} s over $runs runs (all: $(cut -d' ' -f1 "$work/lame.txt" | tr '\n' ' '))"
echo "mp3_bench: lame --noreplaygain median ${norg_time} s over $runs runs (all: $(cut -d' ' -f1 "$work/lame-norg.txt" | tr '\n' ' '))"
awk -v a="$rondel_time" -v b="$lame_time" -v c="$norg_time" 'BEGIN {
  printf "mp3_bench: ratio RondelCmd / lame = %.3f (target at most 1.02)\n", a / b
  printf "mp3_bench: ratio RondelCmd / lame --noreplaygain = %.3f\n", a / c }'
echo "mp3_bench: peak memory RondelCmd ${rondel_mem} KB, lame ${lame_mem} KB (target at most 20480 KB)"
echo "mp3_bench: frames of RondelCmd and lame -t: $frames"

# Peak memory for the other input kinds of the same 10 minutes.
for codec in pcm_u8 pcm_s24le pcm_s32le pcm_f32le adpcm_ima_wav adpcm_ms; do
  ffmpeg -loglevel error -y -i "$work/in.wav" -c:a "$codec" "$work/kind.wav"
  : >"$work/kind.txt"
  measure "$work/kind.txt" "$program" "$work/kind.wav" "-O$work/kind.mp3"
  read -r seconds kilobytes <"$work/kind.txt"
  echo "mp3_bench: $codec input: ${seconds} s, peak memory ${kilobytes} KB"
done
ffmpeg -loglevel error -y -i "$work/in.wav" -c:a libmp3lame -b:a 128k "$work/kind.wav"
: >"$work/kind.txt"
measure "$work/kind.txt" "$program" "$work/kind.wav" "-O$work/kind.mp3"
read -r seconds kilobytes <"$work/kind.txt"
echo "mp3_bench: MPEG-in-WAV input (decoded as it is read): ${seconds} s, peak memory ${kilobytes} KB"
# The same MPEG data six times over: one hour, to show that the memory does not grow.
python3 - "$work/kind.wav" "$work/hour.wav" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
chunks, pos = [], 12
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    chunks.append((cid, data[pos + 8:pos + 8 + size]))
    pos += 8 + size + (size & 1)
body = b''
for cid, chunk in chunks:
    if cid == b'data':
        chunk = chunk * 6
    body += cid + struct.pack('<I', len(chunk)) + chunk + (b'\0' if len(chunk) & 1 else b'')
open(sys.argv[2], 'wb').write(b'RIFF' + struct.pack('<I', len(body) + 4) + b'WAVE' + body)
PY
for threads in 1 default; do
  : >"$work/kind.txt"
  if [ "$threads" = default ]; then
    measure "$work/kind.txt" env -u RONDEL_THREADS "$program" "$work/hour.wav" "-O$work/kind.mp3"
  else
    measure "$work/kind.txt" env RONDEL_THREADS=1 "$program" "$work/hour.wav" "-O$work/kind.mp3"
  fi
  read -r seconds kilobytes <"$work/kind.txt"
  echo "mp3_bench: MPEG-in-WAV input of 1 hour, $threads worker(s): ${seconds} s, peak memory ${kilobytes} KB"
done
[ "$frames" = identical ]
