#!/usr/bin/env bash
# Builds and runs every test: the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a bounded time, and the
# suite again on an optimised build, whose ctest summary is the last output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

jobs=$(nproc)
fuzz_seconds=${VEXIL_FUZZ_SECONDS:-60}
shopt -s nullglob

echo "== sanitizer build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXIL_SANITIZE=ON -DVEXIL_BENCH=OFF >/dev/null
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== fuzz targets (${fuzz_seconds}s each, ${jobs} at a time)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXIL_FUZZ=ON >/dev/null
cmake --build build/fuzz
# Each target runs single-threaded for a fixed wall time, so running one per
# core gives every target the same number of runs in a fraction of the time.
fuzz_one() {
  local name=$1 seeds=$2 work=build/fuzz/corpus-$1
  mkdir -p "$work"
  build/fuzz/"$name" -max_total_time="$fuzz_seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=4096 -artifact_prefix=build/fuzz/"$name"- "$work" "$seeds" >build/fuzz/"$name".log 2>&1 || true
}
targets=()
for seeds in fuzz/seeds/*/; do targets+=("$(basename "$seeds")"); done
for ((t = 0; t < ${#targets[@]}; t += jobs)); do
  for name in "${targets[@]:t:jobs}"; do fuzz_one "$name" fuzz/seeds/"$name"/ & done
  wait
done
for name in "${targets[@]}"; do
  echo "-- $name"
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|==[0-9]+==ERROR|SUMMARY|Done)' build/fuzz/"$name".log || true
  # With nullglob an unmatched pattern vanishes, so the array holds only real
  # crash, leak, time-out or out-of-memory inputs.
  found=(build/fuzz/"$name"-crash-* build/fuzz/"$name"-leak-* build/fuzz/"$name"-timeout-* build/fuzz/"$name"-oom-*)
  if [ ${#found[@]} -gt 0 ]; then
    echo "fuzz target $name found a failing input: ${found[*]}" >&2
    exit 1
  fi
done

echo "== optimised build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j"$jobs"
