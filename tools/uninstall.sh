#!/usr/bin/env bash
# Removes what `make install` installed with the given prefix and staging
# root. The file list comes from installing the build into an empty folder
# first, so it is always the list of the current install rules, whatever was
# installed or packaged from the build tree since.
#
# Usage: uninstall.sh BUILD_FOLDER PREFIX [DESTDIR]
set -euo pipefail

build=${1:?usage: uninstall.sh BUILD_FOLDER PREFIX [DESTDIR]}
prefix=${2:?usage: uninstall.sh BUILD_FOLDER PREFIX [DESTDIR]}
destdir=${3:-}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" > /dev/null

# Files and links, then the folders of this package alone (its documentation
# folder); shared folders such as bin and share/man/man1 stay.
while IFS= read -r -d '' entry; do
    target="$destdir/${entry#"$stage"/}"
    if [[ -e "$target" || -L "$target" ]]; then
        rm -f "$target"
        echo "Removed $target"
    fi
done < <(find "$stage" \( -type f -o -type l \) -print0)

while IFS= read -r -d '' folder; do
    target="$destdir/${folder#"$stage"/}"
    if [[ -d "$target" ]] && rmdir "$target" 2> /dev/null; then
        echo "Removed $target/"
    fi
done < <(find "$stage" -depth -type d -name rondelcmd -print0)
