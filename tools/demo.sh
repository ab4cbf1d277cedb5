#!/usr/bin/env bash
# Makes a short sample WAV (a two-tone chord, 5 s, 16-bit stereo) and converts it.
set -euo pipefail
program=${1:-build/RondelCmd}
mkdir -p demo
python3 - demo/sample.wav <<'PY'
import math, struct, sys
rate, seconds = 44100, 5
frames = bytearray()
for n in range(rate * seconds):
    t = n / rate
    left = 0.3 * math.sin(2 * math.pi * 440 * t) + 0.2 * math.sin(2 * math.pi * 660 * t)
    right = 0.3 * math.sin(2 * math.pi * 554.37 * t) + 0.2 * math.sin(2 * math.pi * 880 * t)
    frames += struct.pack('<hh', int(left * 32767), int(right * 32767))
header = struct.pack('<4sI4s4sIHHIIHH4sI', b'RIFF', 36 + len(frames), b'WAVE', b'fmt ', 16,
                     1, 2, rate, rate * 4, 4, 16, b'data', len(frames))
open(sys.argv[1], 'wb').write(header + frames)
PY
status=0
"$program" demo/sample.wav -O"$PWD/demo/sample.mp3" -B192 -TDemo -ARondel -LSamples -Y2026 || status=$?
echo "exit code $status"
if [ -s demo/sample.mp3 ]; then echo "MP3 written to $PWD/demo/sample.mp3"; fi
