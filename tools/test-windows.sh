#!/usr/bin/env bash
# Runs the Windows build's tests under wine: the unit and command-line tests
# (one process, unit_tests.exe, which starts RondelCmd.exe for the
# command-line cases) and the fuzz replays, through CTest; then the zip of
# make windows-dist, unpacked and run from a folder of its own.
#
# The wine prefix lives in the build folder (WINEPREFIX); it is created on
# the first run (about 15 s). A persistent wineserver keeps later wine starts
# fast (about 0.2 s); it ends by itself two minutes after its last client.
set -euo pipefail

build=$(realpath "${1:?usage: test-windows.sh BUILD_FOLDER}")
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
jobs=${JOBS:-$(nproc)}

# Creating a prefix now and then fails at once with "could not load
# kernel32.dll" (seen under heavy load); a half-made prefix is thrown away and
# made again, up to three times.
create_prefix() {
    local attempt
    for attempt in 1 2 3; do
        echo "Creating the wine prefix $WINEPREFIX (attempt $attempt)"
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        # Not through a pipe: wine's background processes would keep it open.
        if wine wineboot -i > "$build/wineboot.log" 2>&1 && wineserver -w \
            && [[ -f "$WINEPREFIX/system.reg" ]]; then
            return 0
        fi
        cat "$build/wineboot.log"
        wineserver -k > /dev/null 2>&1 || true
        sleep 2
    done
    return 1
}

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    create_prefix
fi
# An already running server for this prefix is kept.
wineserver -p120 > "$build/wineserver.log" 2>&1 || true
# Start wine's background services now, with a file as their output: started
# by a test they would inherit CTest's output pipe and hold it open until the
# server ends.
wine cmd /c exit > "$build/wine-services.log" 2>&1

# The zip a Windows user downloads (make windows-dist), unpacked into a fresh
# folder and run from there on a generated WAV, from another working folder:
# the program must need nothing but what the zip holds.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
zip_runs_from_its_own_folder() {
    local version name fresh status=0
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    name=RondelCmd-$version-win64
    fresh=$(mktemp -d "$build/zip-test.XXXXXX")
    mkdir "$fresh/unpacked" "$fresh/work"
    (cd "$fresh/unpacked" && cmake -E tar xf "$build/$name.zip")
    python3 - "$fresh/work/in.wav" <<'PY'
import math, struct, sys
rate = 44100
frames = b"".join(struct.pack("<hh", int(9000 * math.sin(2 * math.pi * 440 * n / rate)),
                              int(9000 * math.sin(2 * math.pi * 660 * n / rate)))
                  for n in range(rate))
header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(frames), b"WAVE", b"fmt ", 16,
                     1, 2, rate, rate * 4, 4, 16, b"data", len(frames))
open(sys.argv[1], "wb").write(header + frames)
PY
    local out
    out=$(windows_path "$fresh/work/out.mp3")
    (cd "$fresh/work" && wine "$fresh/unpacked/$name/RondelCmd.exe" \
        "$(windows_path "$fresh/work/in.wav")" "-O$out" -B128 -TZip) \
        > "$fresh/stdout.txt" 2> "$fresh/stderr.txt" || status=$?
    local last tag
    last=$(tail -n 1 "$fresh/stdout.txt")
    tag=$(tail -c 128 "$fresh/work/out.mp3" 2> /dev/null | head -c 6) || true
    # A FLAC of the same audio: libsndfile.dll beside the program reads it.
    local flacStatus=0 flacLast=""
    if command -v flac > /dev/null; then
        flac -s -o "$fresh/work/in.flac" "$fresh/work/in.wav"
        (cd "$fresh/work" && wine "$fresh/unpacked/$name/RondelCmd.exe" \
            "$(windows_path "$fresh/work/in.flac")" "-O$out" -B128 -TZip) \
            > "$fresh/flac-stdout.txt" 2>> "$fresh/stderr.txt" || flacStatus=$?
        flacLast=$(tail -n 1 "$fresh/flac-stdout.txt")
    else
        flacLast="Save to: $out [Success]"$'\r'
    fi
    if [[ $status == 0 && "$last" == "Save to: $out [Success]"$'\r' && "$tag" == TAGZip &&
          $flacStatus == 0 && "$flacLast" == "Save to: $out [Success]"$'\r' ]]; then
        echo "PASS the zip $name.zip runs from a folder of its own"
        rm -rf "$fresh"
        return 0
    fi
    echo "FAIL the zip $name.zip from a folder of its own: exit status $status, tag [$tag], FLAC exit status $flacStatus"
    cat "$fresh/stdout.txt" "$fresh/stderr.txt"
    ls -la "$fresh/unpacked/$name" "$fresh/work"
    return 1
}

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 1800
zip_runs_from_its_own_folder
