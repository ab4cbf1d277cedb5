#!/usr/bin/env bash
# Prints the repository's C++ files, one a line: the ones git tracks, or in a
# copy without git every .cpp and .h below src, tests and bench.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files -- '*.cpp' '*.h'
else
    find src tests bench -name '*.cpp' -o -name '*.h' | sort
fi
