#!/usr/bin/env bash
# Runs the Windows build's tests under wine: the unit and command-line tests
# (one process, unit_tests.exe, which starts RondelCmd.exe for the
# command-line cases) and the fuzz replays, through CTest.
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

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 1800
