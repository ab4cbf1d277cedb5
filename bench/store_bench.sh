#!/usr/bin/env bash
# The per-user store at sizes from 1 to 10 MB: each run of RondelCmd (no
# parameters: it loads its settings, prints the usage and ends) reads and
# parses the whole store and, because the settings key is missing from these
# stores, writes it back with the key added. Five runs per size on a fresh
# copy each; prints the median wall time, the time per megabyte and the ratio
# to the smallest store, which stays near the size ratio when parse and write
# are linear. The last column is the median of five runs more on a store that
# already holds the key (every later run: read and parsed, not written).
set -euo pipefail

build=${1:-build-bench}
program="$build/RondelCmd"
runs=5
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-store-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

[ -x "$program" ] || { echo "store_bench: $program is not built"; exit 1; }

# A store of about $1 megabytes: keys of about 250 bytes, as a store that
# other programs share would hold (a string, a number and a short byte list).
make_store() {
  python3 - "$1" "$2" <<'EOF'
import sys
megabytes, path = float(sys.argv[1]), sys.argv[2]
with open(path, "w", newline="\n") as out:
    out.write("Windows Registry Editor Version 5.00\n\n")
    size, key = 0, 0
    while size < megabytes * 1_000_000:
        block = (f"[HKEY_CURRENT_USER\\Software\\Bench\\Application{key // 100:04d}\\Key{key:06d}]\n"
                 f"\"Name\"=\"A text value that belongs to key number {key:06d}\"\n"
                 f"\"Count\"=dword:{key:08x}\n"
                 "\"Data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14\n\n")
        out.write(block)
        size += len(block)
        key += 1
EOF
}

# Appends the wall time of one run on the store in $work/home to times.txt.
time_run() {
  local start end
  start=$(date +%s.%N)
  HOME="$work/home" XDG_CONFIG_HOME="" "$program" >/dev/null || true
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' >>"$work/times.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-8s %-8s %-12s %-12s %-14s %s\n' "store" "keys" "median s" "s per MB" "ratio to 1 MB" \
  "key present s"
base=""
for megabytes in 1 2 4 10; do
  make_store "$megabytes" "$work/master.reg"
  keys=$(grep -c '^\[' "$work/master.reg")
  : >"$work/times.txt"
  for _ in $(seq "$runs"); do
    rm -rf "$work/home"
    mkdir -p "$work/home/.config/tamrak-rondel"
    cp "$work/master.reg" "$work/home/.config/tamrak-rondel/user.reg"
    time_run
    grep -q 'Tamrak\\Rondel\\Setting' "$work/home/.config/tamrak-rondel/user.reg" ||
      { echo "store_bench: the run did not write the settings key"; exit 1; }
  done
  seconds=$(median <"$work/times.txt")
  : >"$work/times.txt"
  for _ in $(seq "$runs"); do time_run; done
  present=$(median <"$work/times.txt")
  [ -z "$base" ] && base=$seconds
  awk -v mb="$megabytes" -v k="$keys" -v s="$seconds" -v b="$base" -v p="$present" \
    'BEGIN { printf "%-8s %-8s %-12.3f %-12.3f %-14.2f %.3f\n", mb " MB", k, s, s / mb, s / b, p }'
done
