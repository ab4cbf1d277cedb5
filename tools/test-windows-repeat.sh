#!/usr/bin/env bash
# Runs the Windows suite (tools/test-windows.sh) several times in a row and
# reports each run: its result, how long it took, the load average of the
# machine when it began and ended, and the tests that failed. A test that
# passes once but fails now and then beside other work shows up here.
#
#   bash tools/test-windows-repeat.sh BUILD_FOLDER [RUNS]
#
# Each run's whole output is kept in BUILD_FOLDER/repeat/run-K.log; the
# summary is printed and kept in BUILD_FOLDER/repeat/summary.txt. The exit
# status is 0 only when every run passed.
set -uo pipefail

build=$(realpath "${1:?usage: test-windows-repeat.sh BUILD_FOLDER [RUNS]}")
runs=${2:-10}
here=$(dirname "$(realpath "$0")")
logs=$build/repeat
mkdir -p "$logs"
summary=$logs/summary.txt
: > "$summary"

load() { cut -d ' ' -f 1-3 /proc/loadavg; }
report() { printf '%s\n' "$*" | tee -a "$summary"; }

report "Windows suite, $runs runs in a row, $(nproc) cores, $(date -u '+%F %T') UTC"
failures=0
for ((run = 1; run <= runs; ++run)); do
    log=$logs/run-$run.log
    before=$(load)
    start=$(date +%s)
    bash "$here/test-windows.sh" "$build" > "$log" 2>&1
    status=$?
    seconds=$(($(date +%s) - start))
    after=$(load)
    if ((status == 0)); then
        verdict=PASS
    else
        verdict=FAIL
        failures=$((failures + 1))
    fi
    report "run $run: $verdict (exit $status) in ${seconds} s, load $before at the start, $after at the end"
    if ((status != 0)); then
        # The failed GoogleTest cases, the failed CTest cases and the zip's verdict.
        grep -E '^\[  FAILED  \]|\*\*\*Failed|\*\*\*Timeout|^FAIL ' "$log" | sort -u |
            sed 's/^/    /' | tee -a "$summary"
    fi
done
report "$((runs - failures)) of $runs runs passed"
((failures == 0))
