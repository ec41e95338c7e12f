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

echo "== fuzz targets (${fuzz_seconds}s each)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXIL_FUZZ=ON >/dev/null
cmake --build build/fuzz
for seeds in fuzz/seeds/*/; do
  name=$(basename "$seeds")
  work=build/fuzz/corpus-$name
  mkdir -p "$work"
  echo "-- $name"
  build/fuzz/"$name" -max_total_time="$fuzz_seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=4096 -artifact_prefix=build/fuzz/"$name"- "$work" "$seeds" 2>&1 \
    | grep -E '^(stat::number_of_executed_units|stat::new_units_added|==[0-9]+==ERROR|SUMMARY|Done)' || true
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
