#!/usr/bin/env bash
# Sweep throughput and peak memory over generated libraries:
#   bench/sweep-scale.sh [SIZES] [JOBS] [REPEATS]     (defaults: "1000 5000" "1 2" 3)
# For each library size it generates a library (bench/make-library.sh), then
# sweeps it REPEATS times at each job count under /usr/bin/time -v and prints
# the median wall time, chips per second, the median peak resident set and
# the speed-up over one job. The load average is printed before and after:
# on a shared machine the figures are noisy, compare medians and ratios only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
sizes=${1:-"1000 5000"}
jobs_list=${2:-"1 2"}
repeats=${3:-3}
vexil=${VEXIL:-$here/build/release/vexil}
work=$(mktemp -d "${TMPDIR:-/tmp}/vexil-sweep-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)"
printf '%-7s %-5s %-12s %-10s %-14s %s\n' chips jobs wall_s chips/s peak_rss_MiB speedup
for size in $sizes; do
  lib="$work/lib$size"
  "$here/bench/make-library.sh" "$size" "$lib" >/dev/null
  base=""
  for jobs in $jobs_list; do
    walls=() rsss=()
    for ((r = 0; r < repeats; r++)); do
      "/usr/bin/time" -v -o "$work/time.txt" "$vexil" sweep "$lib" --jobs "$jobs" >/dev/null
      walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.txt")")
      rsss+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")")
    done
    wall=$(printf '%s\n' "${walls[@]}" | median)
    rss=$(printf '%s\n' "${rsss[@]}" | median)
    [ -z "$base" ] && base=$wall
    awk -v c="$size" -v j="$jobs" -v w="$wall" -v r="$rss" -v b="$base" \
      'BEGIN { printf "%-7d %-5d %-12.2f %-10.1f %-14.1f %.2fx\n", c, j, w, c / w, r / 1024, b / w }'
  done
  rm -rf "$lib"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
