#!/usr/bin/env bash
# Lists the C++ files that differ from the repository's clang-format style
# (.clang-format at the top) and fails when there is one. `make format`
# rewrites them in place.
set -euo pipefail
cd "$(dirname "$0")/.."

unformatted=()
while IFS= read -r file; do
    if ! clang-format --dry-run -Werror "$file" > /dev/null 2>&1; then
        unformatted+=("$file")
    fi
done < <(bash tools/cpp-files.sh)

if (( ${#unformatted[@]} > 0 )); then
    echo "Not in the repository's clang-format style (run make format):"
    printf '  %s\n' "${unformatted[@]}"
    exit 1
fi
