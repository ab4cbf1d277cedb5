#!/usr/bin/env bash
# Runs the micro-benchmarks and the whole-program benchmarks of a release build.
set -euo pipefail
build=${1:-build-bench}
if [ -x "$build/bench/rondel_bench" ]; then "$build/bench/rondel_bench"; fi
for script in bench/*.sh; do
  [ "$script" = bench/run.sh ] && continue
  bash "$script" "$build"
done
