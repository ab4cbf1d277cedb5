#!/usr/bin/env bash
# Makes the archive a Windows user unpacks and runs:
# BUILD/RondelCmd-<version>-win64.zip, holding one folder of that name with
#   RondelCmd.exe         the program, without its debugging information
#   lame_enc.dll          the LAME encoder library it loads from beside itself
#   LAME-COPYING.txt      LAME's licence, the GNU LGPL version 2
#   LAME-SOURCE.txt       which LAME source the library was built from, and where it is
#   README.txt            how to use the program on Windows, with CR LF line
#                         ends for Notepad
# The version is the CMake project version of the build.
#
# Usage: windows-dist.sh BUILD_FOLDER CACHE_FOLDER   (after `make windows`;
# the cache folder holds the lame_enc.dll that tools/build-lame-dll.sh built)
set -euo pipefail

build=$(realpath "${1:?usage: windows-dist.sh BUILD_FOLDER CACHE_FOLDER}")
cache=$(realpath "${2:?usage: windows-dist.sh BUILD_FOLDER CACHE_FOLDER}")
repo=$(realpath "$(dirname "$0")/..")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [[ -z "$version" ]]; then
    echo "No project version in $build/CMakeCache.txt: run make windows first."
    exit 1
fi
name=RondelCmd-$version-win64
zip=$build/$name.zip

# The Debian source version of the library, recorded by the build script.
lame_source=$(cat "$cache/lame-source-version")
lame_upstream=${lame_source%-*}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder=$stage/$name
mkdir "$folder"

crlf() { sed -e 's/\r*$/\r/' "$1"; }

x86_64-w64-mingw32-strip -o "$folder/RondelCmd.exe" "$build/RondelCmd.exe"
cp "$cache/lame_enc.dll" "$folder/lame_enc.dll"
crlf /usr/share/common-licenses/LGPL-2 > "$folder/LAME-COPYING.txt"
crlf "$repo/packaging/windows/README.txt" > "$folder/README.txt"
crlf /dev/stdin > "$folder/LAME-SOURCE.txt" <<TEXT
lame_enc.dll is LAME $lame_upstream, the MP3 encoder library, built for 64-bit
Windows by tools/build-lame-dll.sh of RondelCmd's source from the Debian
source package lame $lame_source.

LAME is free software under the GNU Library General Public License,
version 2 or later: LAME-COPYING.txt beside this file. Its source:

  Debian:   https://sources.debian.org/src/lame/$lame_source/
            or, on a Debian system: apt-get source lame=$lame_source
  upstream: https://lame.sourceforge.io/

The build changes two preprocessor tests: one in Dll/BladeMP3EncDLL.h, so
that GCC packs the encoder configuration record as other compilers do, and
one in libmp3lame/util.c, so that the library computes as the same source
built for Linux does (the same MP3 bytes); the script shows both changes.
TEXT

rm -f "$zip.tmp"
(cd "$stage" && cmake -E tar cf "$zip.tmp" --format=zip "$name")
mv "$zip.tmp" "$zip"
echo "$zip"
