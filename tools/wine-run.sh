#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine: headless, quiet, in
# the wine prefix named by WINEPREFIX (the test target sets the build's own).
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
