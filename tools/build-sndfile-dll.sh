#!/usr/bin/env bash
# Builds libsndfile for the Windows build from Debian's source packages,
# cross-compiled with mingw-w64, into the folder given as the first argument
# (the Makefile names it after the recipe's version): one library libsndfile.dll with the codec libraries it reads
# FLAC, Ogg Vorbis and Opus with (libogg, libvorbis, flac, opus) linked into
# it, its import library and headers, and beside them each source's Debian
# version and licence file for the Windows zip. Does nothing when the
# library is already there.
#
# The sources come through `apt-get source` (tools/debian-source.sh).
set -euo pipefail
source "$(dirname "$0")/debian-source.sh"

out=$(realpath -m "${1:?usage: build-sndfile-dll.sh OUTPUT_FOLDER}")
if [[ -f "$out/bin/libsndfile.dll" ]]; then exit 0; fi

host=x86_64-w64-mingw32
repo=$(realpath "$(dirname "$0")/..")
work="$out-build"
packages=(libogg libvorbis flac opus libsndfile)
# Sources fetched by an earlier attempt are taken again; builds start afresh.
for package in "${packages[@]}" prefix; do rm -rf "${work:?}/$package"; done
rm -rf "$out"
mkdir -p "$work/source" "$work/prefix" "$out/licences"
# The program's cross toolchain, which also finds what the earlier builds
# installed into the prefix.
toolchain="$work/toolchain.cmake"
cat > "$toolchain" <<CMAKE
include($repo/cmake/mingw-w64-x86_64.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH $work/prefix)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
CMAKE

# Unpacks the upstream tarball of a package and prints its folder; records
# the Debian source version for the zip.
unpack() {
    local package=$1
    local dsc
    dsc=$(ls "$work"/source/"${package}"_*.dsc 2>/dev/null | head -n 1)
    if [[ -z "$dsc" ]]; then
        echo "apt-get source did not deliver $package." >&2
        exit 1
    fi
    local version
    version=$(basename "$dsc" .dsc)
    echo "${version#"${package}"_}" > "$out/licences/$package-source-version"
    local tarball
    tarball=$(ls "$work"/source/"${package}"_*.orig.tar.* | head -n 1)
    mkdir -p "$work/$package"
    tar -xf "$tarball" -C "$work/$package" --strip-components=1
    echo "$work/$package"
}

# Configures, builds and installs one CMake project into the prefix.
cmake_build() {
    local src=$1
    shift
    cmake -S "$src" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/prefix" \
        -DBUILD_TESTING=OFF "$@" > "$src/configure.log" 2>&1 \
        || { tail -n 40 "$src/configure.log"; exit 1; }
    cmake --build "$src/build" -j "$(nproc)" > "$src/make.log" 2>&1 \
        || { tail -n 40 "$src/make.log"; exit 1; }
    cmake --install "$src/build" > "$src/install.log" 2>&1 \
        || { tail -n 40 "$src/install.log"; exit 1; }
}

# What the builds find of each other, and nothing of the build machine's.
export PKG_CONFIG_LIBDIR="$work/prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=

if ! ls "$work"/source/libsndfile_*.dsc >/dev/null 2>&1; then
    fetch_debian_sources "$work/source" sndfile "${packages[@]}"
fi

ogg=$(unpack libogg)
cmake_build "$ogg" -DBUILD_SHARED_LIBS=OFF -DINSTALL_DOCS=OFF
cp "$ogg/COPYING" "$out/licences/libogg-COPYING.txt"

# Debian builds libvorbis with its configure script, which on Linux compiles
# with -ffast-math -fsigned-char -D_REENTRANT and, dpkg-buildflags' -O2 coming
# last, at -O2; the CMake build uses none of these. Built without them the
# decoder's samples differ from Debian's in the last bit of nearly half of
# them, and so does the MP3 of an Ogg Vorbis input. The same flags give the
# same samples.
vorbis=$(unpack libvorbis)
cmake_build "$vorbis" -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS_RELEASE=-O2 \
    -DCMAKE_C_FLAGS="-ffast-math -fsigned-char -D_REENTRANT"
cp "$vorbis/COPYING" "$out/licences/libvorbis-COPYING.txt"

# Opus's release tarball lacks a file its CMake build includes: its own
# configure script builds it.
opus=$(unpack opus)
(
    cd "$opus"
    ./configure --host=$host --prefix="$work/prefix" --disable-shared --enable-static \
        --disable-doc --disable-extra-programs --disable-stack-protector --quiet \
        > "$opus/configure.log" 2>&1 || { tail -n 40 "$opus/configure.log"; exit 1; }
    make -s -j "$(nproc)" install > "$opus/make.log" 2>&1 || { tail -n 40 "$opus/make.log"; exit 1; }
)
cp "$opus/COPYING" "$out/licences/opus-COPYING.txt"

flac=$(unpack flac)
cmake_build "$flac" -DBUILD_SHARED_LIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOCS=OFF -DBUILD_CXXLIBS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF \
    -DWITH_FORTIFY_SOURCE=OFF
cp "$flac/COPYING.Xiph" "$out/licences/flac-COPYING.txt"

# libsndfile itself as a DLL with the codecs inside it, without the MPEG
# kinds (the Windows build reads MPEG Layer III in WAV through the system's
# compression manager) and without programs.
sndfile=$(unpack libsndfile)
cmake_build "$sndfile" -DBUILD_SHARED_LIBS=ON -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DENABLE_CPACK=OFF -DENABLE_PACKAGE_CONFIG=ON \
    -DINSTALL_PKGCONFIG_MODULE=ON -DBUILD_REGTEST=OFF -DINSTALL_MANPAGES=OFF \
    -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc" \
    -DCMAKE_C_STANDARD_LIBRARIES="-Wl,-Bstatic -lssp -lwinpthread -Wl,-Bdynamic"
cp "$sndfile/COPYING" "$out/licences/libsndfile-COPYING.txt"

mkdir -p "$out/bin" "$out/lib" "$out/include"
cp "$work/prefix/include/sndfile.h" "$out/include/"
cp "$work/prefix/lib/libsndfile.dll.a" "$out/lib/"
$host-strip -o "$out/bin/libsndfile.dll.tmp" "$work/prefix/bin/libsndfile.dll"
mv "$out/bin/libsndfile.dll.tmp" "$out/bin/libsndfile.dll"
rm -rf "$work"
echo "Built $out/bin/libsndfile.dll"
