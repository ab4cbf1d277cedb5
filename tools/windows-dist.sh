#!/usr/bin/env bash
# Makes the archive a Windows user unpacks and runs:
# BUILD/RondelCmd-<version>-win64.zip, holding one folder of that name with
#   RondelCmd.exe         the program, without its debugging information
#   lame_enc.dll          the LAME encoder library it loads from beside itself
#   LAME-COPYING.txt      LAME's licence, the GNU LGPL version 2
#   LAME-SOURCE.txt       which LAME source the library was built from, and where it is
#   EBUR128-COPYING.txt   the licence of libebur128 (MIT), linked into the program
#   libsndfile.dll        libsndfile with FLAC, Ogg, Vorbis and Opus inside, for
#                         the kinds beside WAV
#   SNDFILE-SOURCE.txt    which source each part of it was built from, and where
#   libsndfile-COPYING.txt, flac-COPYING.txt, libogg-COPYING.txt,
#   libvorbis-COPYING.txt, opus-COPYING.txt   their licences
#   README.txt            how to use the program on Windows, with CR LF line
#                         ends for Notepad
# The version is the CMake project version of the build.
#
# Usage: windows-dist.sh BUILD_FOLDER CACHE_FOLDER SNDFILE_FOLDER   (after
# `make windows`; the cache folder holds the lame_enc.dll that
# tools/build-lame-dll.sh built, the last one what tools/build-sndfile-dll.sh
# built)
set -euo pipefail

usage="usage: windows-dist.sh BUILD_FOLDER CACHE_FOLDER SNDFILE_FOLDER"
build=$(realpath "${1:?$usage}")
cache=$(realpath "${2:?$usage}")
sndfile=$(realpath "${3:?$usage}")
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
crlf "$build/cache/ebur128/COPYING" > "$folder/EBUR128-COPYING.txt"
crlf /dev/stdin > "$folder/LAME-SOURCE.txt" <<TEXT
lame_enc.dll is LAME $lame_upstream, the MP3 encoder library, built for 64-bit
Windows by tools/build-lame-dll.sh of RondelCmd's source from the Debian
source package lame $lame_source.

LAME is free software under the GNU Library General Public License,
version 2 or later: LAME-COPYING.txt beside this file. Its source:

  Debian:   https://sources.debian.org/src/lame/$lame_source/
            or, on a Debian system: apt-get source lame=$lame_source
  upstream: https://lame.sourceforge.io/

The build changes three things: a preprocessor test in Dll/BladeMP3EncDLL.h,
so that GCC packs the encoder configuration record as other compilers do; one
in libmp3lame/util.c, so that the library computes as the same source built
for Linux does (the same MP3 bytes); and Dll/BladeMP3EncDLL.c reads a lowpass
frequency from the record's first four reserved bytes. The script shows all
three changes.
TEXT

cp "$sndfile/bin/libsndfile.dll" "$folder/libsndfile.dll"
sources=""
for part in libsndfile flac libogg libvorbis opus; do
    crlf "$sndfile/licences/$part-COPYING.txt" > "$folder/$part-COPYING.txt"
    version=$(cat "$sndfile/licences/$part-source-version")
    sources+="  $part $version: https://sources.debian.org/src/$part/$version/"$'\n'
    sources+="      or, on a Debian system: apt-get source $part=$version"$'\n'
done
crlf /dev/stdin > "$folder/SNDFILE-SOURCE.txt" <<TEXT
libsndfile.dll is libsndfile, the library that reads FLAC, Ogg Vorbis, Opus,
AIFF, CAF and the other kinds of sound file beside WAV, built for 64-bit
Windows by tools/build-sndfile-dll.sh of RondelCmd's source with the codec
libraries FLAC, libogg, libvorbis and Opus linked into it, each from the
upstream source of its Debian source package:

$sources
libsndfile is free software under the GNU Lesser General Public License,
version 2.1 or later (libsndfile-COPYING.txt); FLAC's libraries, libogg,
libvorbis and Opus under BSD-style licences (flac-COPYING.txt,
libogg-COPYING.txt, libvorbis-COPYING.txt, opus-COPYING.txt). The script
shows how each was configured.
TEXT

rm -f "$zip.tmp"
(cd "$stage" && cmake -E tar cf "$zip.tmp" --format=zip "$name")
mv "$zip.tmp" "$zip"
echo "$zip"
