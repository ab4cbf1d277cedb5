#!/usr/bin/env bash
# Builds the encoder library lame_enc.dll for the Windows build from Debian's
# LAME source package, cross-compiled with mingw-w64, into the cache folder
# given as the first argument. Does nothing when the library is already there.
#
# The source comes through `apt-get source` (tools/debian-source.sh).
set -euo pipefail
source "$(dirname "$0")/debian-source.sh"

cache=$(realpath -m "${1:?usage: build-lame-dll.sh CACHE_FOLDER}")
dll="$cache/lame_enc.dll"
if [[ -f "$dll" ]]; then exit 0; fi

host=x86_64-w64-mingw32
work="$cache/lame-build"
rm -rf "$work"
mkdir -p "$work/source"

fetch_debian_sources "$work/source" lame lame
tarball=$(ls "$work"/source/lame_*.orig.tar.gz 2>/dev/null | head -n 1)
if [[ -z "$tarball" ]]; then
    echo "apt-get source did not deliver the LAME source tarball."
    exit 1
fi
tar -xzf "$tarball" -C "$work"
# The exact source version goes beside the library: the Windows zip names it
# as the place the library's source comes from (LGPL).
source_version=$(basename "$(ls "$work"/source/lame_*.dsc | head -n 1)" .dsc)
echo "${source_version#lame_}" > "$cache/lame-source-version"
src=$(ls -d "$work"/lame-*/ | head -n 1)

# The library source names <Windef.h> with a capital letter, which a
# case-sensitive file system does not find among mingw's headers.
mkdir -p "$work/shim"
printf '#include <windef.h>\n' > "$work/shim/Windef.h"

# mingw-w64's headers define _M_X64 (for code written for Microsoft's
# compiler), which LAME's has_SSE() and has_SSE2() take as "this processor
# has SSE": the library then sums the spectrum's powers with its SSE routine,
# in another order than the plain routine that the same source built for
# Linux (Debian's libmp3lame) uses, and the rounding of the sum changes the
# variable-bit-rate decisions. The test is narrowed to LAME's own
# MIN_ARCH_SSE, which neither build defines, so both compute alike and give
# the same MP3 bytes.
utilities="$src/libmp3lame/util.c"
sed -i -e 's/^#if defined( _M_X64 ) || defined( MIN_ARCH_SSE )$/#if defined( MIN_ARCH_SSE )/' "$utilities"
if [[ $(grep -c '^#if defined( MIN_ARCH_SSE )$' "$utilities") != 2 ]]; then
    echo "The processor-feature tests of $utilities are not the expected ones."
    exit 1
fi

# GCC ignores the packed attribute of the configuration record on this
# target, which makes the record 332 bytes instead of 331; swap the two
# branches so that GCC takes #pragma pack(1) like every other compiler.
header="$src/Dll/BladeMP3EncDLL.h"
sed -i -e 's/^#ifdef __GNUC__$/#ifndef RONDEL_SWAPPED_GNUC__/' \
       -e 's/^#ifndef __GNUC__$/#ifdef RONDEL_SWAPPED_GNUC__/' "$header"
sed -i -e 's/RONDEL_SWAPPED_GNUC__/__GNUC__/' "$header"

# The configuration record has no lowpass frequency; the library reads one
# from the first four reserved bytes (offset 94), which stay zero for every
# other caller, so that RondelCmd's --lowpass works as on Linux.
library="$src/Dll/BladeMP3EncDLL.c"
grep -q 'nInitReturn = lame_init_params' "$library" \
    || { echo "BladeMP3EncDLL.c has changed: no lame_init_params call to put the lowpass before"; exit 1; }
sed -i -e '/if ( 0 != ( nInitReturn = lame_init_params( gfp ) ) )/i\
    {\
        DWORD lowpass = 0;\
        memcpy( &lowpass, lameConfig.format.LHV1.btReserved, sizeof( lowpass ) );\
        if ( lowpass > 0 )\
            lame_set_lowpassfreq( gfp, (int) lowpass );\
    }' "$library"

jobs=$(nproc)
(
    cd "$src"
    # Debian builds the library with -O2 (dpkg-buildflags); without CFLAGS
    # the configure script would compile it without optimisation.
    CFLAGS=-O2 ./configure --host=$host --disable-shared --enable-static --disable-frontend \
        --disable-decoder --quiet > "$work/configure.log" 2>&1 \
        || { tail -n 40 "$work/configure.log"; exit 1; }
    make -s -j "$jobs" -C libmp3lame > "$work/make.log" 2>&1 || { tail -n 40 "$work/make.log"; exit 1; }
    make -s -C Dll -f Makefile.mingw32 lame_enc.dll \
        CC=$host-gcc LD=$host-gcc DLLTOOL=$host-dlltool \
        CFLAGS="-O2 -I$work/shim -I../include -I../libmp3lame" \
        LFLAGS="-L../libmp3lame/.libs -o lame_enc.dll -mdll -s -static" > "$work/dll.log" 2>&1 \
        || { tail -n 40 "$work/dll.log"; exit 1; }
)
cp "$src/Dll/lame_enc.dll" "$dll.tmp"
mv "$dll.tmp" "$dll"
rm -rf "$work"
echo "Built $dll"
