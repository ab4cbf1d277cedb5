#!/usr/bin/env bash
# Prints the repository's C++ files, one a line: in a git checkout the ones
# git tracks or would track (not ignored) that exist in the working tree, in a
# copy without git every .cpp and .h below src, tests and bench.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u |
        while IFS= read -r file; do if [[ -f $file ]]; then echo "$file"; fi; done
else
    find src tests bench -name '*.cpp' -o -name '*.h' | sort
fi
