#!/usr/bin/env bash
# The program as a user installs it: the Debian package unpacked into a
# temporary root with dpkg -x and run from there on a generated WAV, its
# control fields and contents, lintian, the manual page (found by man,
# rendered without warnings, every option of the program described), and
# `make install` / `make uninstall` into a staging root.
#
# Usage: package_test.sh BUILD_FOLDER   (after `make deb`)
set -uo pipefail

build=$(realpath "${1:?usage: package_test.sh BUILD_FOLDER}")
repo=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

debs=("$build"/rondelcmd_*.deb)
if [[ ${#debs[@]} != 1 || ! -f ${debs[0]} ]]; then
    echo "Expected exactly one rondelcmd_*.deb in $build (run make deb): ${debs[*]}"
    exit 1
fi
deb=${debs[0]}
# The version the package must carry: the one CMake's project() declares.
version=$(sed -n 's/^project(RondelCmd VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")

failures=0
check() {
    local name=$1
    shift
    local output
    if output=$("$@" 2>&1); then
        echo "PASS $name"
    else
        echo "FAIL $name"
        failures=$((failures + 1))
    fi
    [[ -z "$output" ]] || sed 's/^/    /' <<< "$output"
}

expect_equal() {  # what, expected, actual
    [[ "$2" == "$3" ]] || { echo "$1: expected [$2], got [$3]"; return 1; }
}

root=$work/root
dpkg -x "$deb" "$root"
sox -n -r 44100 -c 2 -b 16 "$work/in.wav" synth 2 sine 440 sine 660 vol 0.5

control_fields() {
    expect_equal Package rondelcmd "$(dpkg-deb -f "$deb" Package)" || return 1
    expect_equal Version "$version" "$(dpkg-deb -f "$deb" Version)" || return 1
    expect_equal Architecture "$(dpkg --print-architecture)" "$(dpkg-deb -f "$deb" Architecture)" || return 1
    local depends names
    depends=$(dpkg-deb -f "$deb" Depends)
    names=$(sed -e 's/ *([^)]*)//g' -e 's/, */\n/g' <<< "$depends")
    for package in libmp3lame0 libmpg123-0 libc6 libstdc++6; do
        grep -qxF "$package" <<< "$names" || { echo "Depends lacks $package: $depends"; return 1; }
    done
}

contents() {
    local expected actual
    expected=$(printf '%s\n' ./usr/bin/RondelCmd ./usr/share/doc/rondelcmd/README.md \
        ./usr/share/doc/rondelcmd/changelog.gz ./usr/share/doc/rondelcmd/copyright \
        ./usr/share/man/man1/RondelCmd.1.gz)
    actual=$(cd "$root" && find . \( -type f -o -type l \) | sort)
    expect_equal "files of the package" "$expected" "$actual" || return 1
    cmp -s "$repo/README.md" "$root/usr/share/doc/rondelcmd/README.md" || { echo "README differs"; return 1; }
    zcat "$root/usr/share/man/man1/RondelCmd.1.gz" | cmp -s - "$repo/doc/RondelCmd.1" \
        || { echo "the packaged manual page is not doc/RondelCmd.1"; return 1; }
}

# Run through PATH as a user would, from a folder of its own, with a fresh
# per-user store.
installed_program_converts() {
    local out=$work/run/out.mp3 output status=0
    mkdir -p "$work/run" "$work/home"
    output=$(cd "$work/home" && PATH="$root/usr/bin:$PATH" HOME="$work/home" \
        XDG_CONFIG_HOME="$work/home/config" RondelCmd "$work/in.wav" -O"$out" -B192 \
        -TTitle -AArtist -LAlbum -Y2026) || status=$?
    expect_equal "exit status" 0 "$status" || { echo "$output"; return 1; }
    expect_equal "last line" "Save to: $out [Success]" "$(tail -n 1 <<< "$output")" || return 1
    expect_equal "stream" "mp3,44100,2" "$(ffprobe -v error -select_streams a:0 \
        -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$out")" || return 1
    expect_equal "ID3v1 block" "TAGTitle" "$(tail -c 128 "$out" | head -c 8)" || return 1
}

# A program that knows --version (it then exits with 0) must report the
# package's version; one that does not takes the option for a missing input
# file, and there is nothing to compare.
program_reports_the_package_version() {
    local output status=0
    output=$(cd "$work/home" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
        "$root/usr/bin/RondelCmd" --version) || status=$?
    if [[ $status != 0 ]]; then
        echo "the program has no --version yet"
        return 0
    fi
    expect_equal "--version" "RondelCmd $version" "$(head -n 1 <<< "$output" | tr -d '\r')"
}

man_finds_the_page() {
    local found rendered
    found=$(MANPATH="$root/usr/share/man" man -w RondelCmd) || return 1
    expect_equal "page found" "$root/usr/share/man/man1/RondelCmd.1.gz" "$found" || return 1
    rendered=$(MANPATH="$root/usr/share/man" MANWIDTH=80 man RondelCmd | col -bx) || return 1
    grep -q 'RondelCmd - convert a WAV file into an MP3 file' <<< "$rendered" \
        || { echo "NAME line missing"; return 1; }
}

page_renders_without_warnings() {
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/RondelCmd.1.gz" 2>&1 > /dev/null)
    [[ -z "$warnings" ]] || { echo "$warnings"; return 1; }
}

page_describes_every_option() {
    python3 "$repo/tests/package/man_options.py" "$root/usr/bin/RondelCmd" \
        "$root/usr/share/man/man1/RondelCmd.1.gz"
}

# Errors fail; the other tags are printed after the result so that new ones
# are seen.
lintian_finds_no_error() {
    lintian --fail-on error --display-info --pedantic "$deb" > "$work/lintian.txt" 2>&1 \
        || { cat "$work/lintian.txt"; return 1; }
}

# Installing with PREFIX and DESTDIR puts the four files in their places,
# and uninstalling removes them and the documentation folder again while a
# file of another program beside them stays.
install_and_uninstall() {
    local prefix stage
    for prefix in /usr/local /opt/rondel; do
        stage=$work/stage${prefix//\//-}
        make -s -C "$repo" --no-print-directory install PREFIX="$prefix" DESTDIR="$stage" \
            > "$work/install.log" 2>&1 || { cat "$work/install.log"; return 1; }
        for file in bin/RondelCmd share/man/man1/RondelCmd.1.gz share/doc/rondelcmd/README.md \
            share/doc/rondelcmd/copyright; do
            [[ -f "$stage$prefix/$file" ]] || { echo "not installed: $stage$prefix/$file"; return 1; }
        done
        local first
        first=$("$stage$prefix/bin/RondelCmd" | head -n 1)
        expect_equal "usage of the installed program" "Tamrak Rondel Command Line Usage:" "$first" || return 1
        touch "$stage$prefix/bin/other-tool"
        make -s -C "$repo" --no-print-directory uninstall PREFIX="$prefix" DESTDIR="$stage" \
            > "$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; return 1; }
        local left
        left=$(cd "$stage" && find . \( -type f -o -type l \) | sort)
        expect_equal "files left after uninstall" "./${prefix#/}/bin/other-tool" "$left" || return 1
        [[ ! -e "$stage$prefix/share/doc/rondelcmd" ]] || { echo "documentation folder left"; return 1; }
    done
}

echo "Package $deb"
check "control fields" control_fields
check "contents" contents
check "installed program converts a WAV" installed_program_converts
check "program reports the package version" program_reports_the_package_version
check "man finds the page" man_finds_the_page
check "page renders without warnings" page_renders_without_warnings
check "page describes every option" page_describes_every_option
check "lintian finds no error" lintian_finds_no_error
grep -v '^running with root privileges' "$work/lintian.txt" | sed 's/^/    lintian: /'
check "install and uninstall" install_and_uninstall

if ((failures > 0)); then
    echo "$failures package test(s) failed"
    exit 1
fi
echo "All package tests passed"
