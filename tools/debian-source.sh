# Fetches Debian source packages for the scripts that build the Windows
# libraries (tools/build-*-dll.sh, tools/build-ebur128-lib.sh), which source
# this file:
#
#   fetch_debian_sources FOLDER NAME PACKAGE...
#
# puts each PACKAGE's source package (.dsc, upstream tarball, Debian part)
# into FOLDER through `apt-get source --download-only`. That needs a deb-src
# entry: one is added as a temporary file, rondel-NAME-deb-src.sources (or
# .list) in /etc/apt/sources.list.d, beside the machine's own entry and
# removed again, with the package lists updated back, whatever happens.
# Needs root; stops the calling script when it cannot work.
#
# DEBIAN_SOURCE_QUIET may hold further grep -e patterns of apt-get's
# messages to leave out (what a caller does not need is not reported).

# Other jobs may hold the package-list lock for a while: retry.
update_debian_lists() {
    local attempt
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        if apt-get -o DPkg::Lock::Timeout=300 update -qq; then return 0; fi
        sleep $((attempt * 3))
    done
    return 1
}

fetch_debian_sources() {
    local folder=${1:?fetch_debian_sources FOLDER NAME PACKAGE...}
    local name=${2:?fetch_debian_sources FOLDER NAME PACKAGE...}
    shift 2
    local entry=/etc/apt/sources.list.d/debian.sources
    local temporary=/etc/apt/sources.list.d/rondel-$name-deb-src.sources
    if [[ "$(id -u)" != 0 ]]; then
        echo "Fetching the source of $* needs root (a temporary deb-src entry and apt-get update)."
        exit 1
    fi
    if [[ -f "$entry" ]]; then
        sed -e 's/^Types:.*$/Types: deb-src/' "$entry" > "$temporary"
    elif grep -q '^deb ' /etc/apt/sources.list 2>/dev/null; then
        # A machine with the one-line format: the same entries as deb-src lines.
        temporary=/etc/apt/sources.list.d/rondel-$name-deb-src.list
        sed -n -e 's/^deb /deb-src /p' /etc/apt/sources.list > "$temporary"
    else
        echo "No Debian package source entry to copy a deb-src entry from."
        exit 1
    fi
    # shellcheck disable=SC2064 # the entry's name is fixed now
    trap "rm -f '$temporary'; apt-get update -qq || true" EXIT
    update_debian_lists
    mkdir -p "$folder"
    local package
    for package in "$@"; do
        (cd "$folder" && apt-get source --download-only -qq "$package" 2>&1 |
            grep -v -e '^W: Download is performed unsandboxed' "${DEBIAN_SOURCE_QUIET[@]}" || true)
    done
    rm -f "$temporary"
    update_debian_lists
    trap - EXIT
}
