#!/usr/bin/env bash
# Files past 4 GiB: a 4.6 GB RF64 file (ds64 sizes) and a 4.6 GB plain RIFF
# file whose data size is 0xFFFFFFFF, both 192 kHz stereo 64-bit float (25
# minutes), made sparse (silence with a tone in the last seconds) by a small
# generator. Each is converted from the file and, the RF64 one, from a pipe;
# the MP3's duration must be the whole 1497 s, not the 1398 s of the first
# 4 GiB. Prints the wall time of each conversion.
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-longfile-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
for tool in python3 ffprobe; do
  command -v "$tool" >/dev/null || { echo "longfile_bench: $tool is missing (make deps)"; exit 1; }
done
[ -x "$program" ] || { echo "longfile_bench: $program is not built"; exit 1; }

python3 - "$work" <<'PY'
import math, os, struct, sys
work = sys.argv[1]
rate, channels, width = 192000, 2, 8
data = 4_600_000_000 - 4_600_000_000 % (channels * width)
frames = data // (channels * width)
fmt = struct.pack('<HHIIHH', 3, channels, rate, rate * channels * width, channels * width, 64)
tail = b''.join(struct.pack('<dd', v, v) for v in
                (0.5 * math.sin(2 * math.pi * 440 * n / rate) for n in range(rate * 2)))
def write(name, header):
    path = os.path.join(work, name)
    with open(path, 'wb') as f:
        f.write(header)
        f.truncate(len(header) + data)
        f.seek(len(header) + data - len(tail))
        f.write(tail)
riff_chunks = b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', 0xFFFFFFFF)
ds64 = b'ds64' + struct.pack('<IQQQI', 28, 4 + 36 + len(riff_chunks) + data, data, frames, 0)
write('rf64.wav', b'RF64' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE' + ds64 + riff_chunks)
write('unsized.wav', b'RIFF' + struct.pack('<I', 0xFFFFFFFF) + b'WAVE' + riff_chunks)
PY

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
convert() {  # label, input, how
  local start end
  start=$(date +%s.%N)
  if [ "$3" = pipe ]; then
    cat "$2" | "$program" - "-O$work/out.mp3" >/dev/null
  else
    "$program" "$2" "-O$work/out.mp3" >/dev/null
  fi
  end=$(date +%s.%N)
  local duration
  duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/out.mp3")
  python3 -c "import sys; print('%-30s %7.1f s   MP3 duration %7.1f s' % (sys.argv[1], float(sys.argv[3]) - float(sys.argv[2]), float(sys.argv[4])))" "$1" "$start" "$end" "$duration"
  python3 -c "import sys; d = float(sys.argv[1]); sys.exit(0 if 1496 < d < 1499 else 1)" "$duration" \
    || { echo "longfile_bench: $1 lost audio (duration $duration s)"; exit 1; }
}
echo "Files past 4 GiB (4.6 GB, 192 kHz stereo 64-bit float, 1497 s):"
convert "RF64 from the file" "$work/rf64.wav" file
convert "RIFF 0xFFFFFFFF from the file" "$work/unsized.wav" file
convert "RF64 from a pipe" "$work/rf64.wav" pipe
