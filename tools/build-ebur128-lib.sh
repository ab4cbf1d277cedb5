#!/usr/bin/env bash
# Builds the loudness library libebur128 for the Windows build from Debian's
# source package, cross-compiled with mingw-w64 into a static library that
# RondelCmd.exe links, in CACHE/ebur128/ (libebur128.a, ebur128.h, COPYING,
# source-version). Does nothing when the library is already there.
#
# The source comes through `apt-get source` (tools/debian-source.sh). Only
# the upstream tarball is used.
set -euo pipefail
source "$(dirname "$0")/debian-source.sh"

cache=$(realpath -m "${1:?usage: build-ebur128-lib.sh CACHE_FOLDER}")
out="$cache/ebur128"
if [[ -f "$out/libebur128.a" && -f "$out/ebur128.h" ]]; then exit 0; fi

host=x86_64-w64-mingw32
work="$cache/ebur128-build"
rm -rf "$work"
mkdir -p "$work/source"

# The Debian part of the source package is not needed; a failure to fetch it
# is not one.
DEBIAN_SOURCE_QUIET=(-e 'debian\.tar' -e '^E: Failed to fetch some archives')
fetch_debian_sources "$work/source" ebur128 libebur128

tarball=$(ls "$work"/source/libebur128_*.orig.tar.* 2>/dev/null | head -n 1)
if [[ -z "$tarball" ]]; then
    echo "apt-get source did not deliver the libebur128 source tarball."
    exit 1
fi
tar -xf "$tarball" -C "$work"
src=$(ls -d "$work"/libebur128-*/ | head -n 1)
version=$(basename "$tarball")
version=${version#libebur128_}
version=${version%.orig.tar.*}

# One C file; mingw has no <sys/queue.h>, which the source ships beside it.
$host-gcc -O2 -std=gnu99 -D_USE_MATH_DEFINES -I"$src/ebur128/queue" \
    -c "$src/ebur128/ebur128.c" -o "$work/ebur128.o"
mkdir -p "$out.tmp"
$host-ar rcs "$out.tmp/libebur128.a" "$work/ebur128.o"
cp "$src/ebur128/ebur128.h" "$out.tmp/"
cp "$src/COPYING" "$out.tmp/COPYING"
echo "$version" > "$out.tmp/source-version"
rm -rf "$out"
mv "$out.tmp" "$out"
rm -rf "$work"
echo "Built $out/libebur128.a"
