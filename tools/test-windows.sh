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

if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "Creating the wine prefix $WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # Not through a pipe: wine's background processes would keep it open.
    wine wineboot -i > "$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }
    wineserver -w
fi
# An already running server for this prefix is kept.
wineserver -p120 > "$build/wineserver.log" 2>&1 || true
# Start wine's background services now, with a file as their output: started
# by a test they would inherit CTest's output pipe and hold it open until the
# server ends.
wine cmd /c exit > "$build/wine-services.log" 2>&1

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 1800
