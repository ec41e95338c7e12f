#!/usr/bin/env bash
# Sweep throughput and peak memory over generated libraries:
#   bench/sweep-scale.sh [SIZES] [JOBS] [REPEATS]     (defaults: "1000 5000" "1 2" 3)
# For each library size it generates a library (bench/make-library.sh), then
# sweeps it REPEATS times at each job count under /usr/bin/time -v and prints
# the median wall time, chips per second, the median CPU time (user + system,
# all threads), the median peak resident set, the speed-up over one job and
# the CPU time over that of one job. The load average is printed before and
# after: on a shared machine the figures are noisy, compare medians and ratios
# only. Wall time there mostly measures the other programs and the disk (the
# sweep flushes the file system once, before the matrix, and that wait grows
# with the disk's other traffic); the CPU ratio shows what a second thread
# costs.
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
printf '%-7s %-5s %-12s %-10s %-10s %-14s %-8s %s\n' chips jobs wall_s chips/s cpu_s peak_rss_MiB speedup cpu_ratio
for size in $sizes; do
  lib="$work/lib$size"
  "$here/bench/make-library.sh" "$size" "$lib" >/dev/null
  base="" base_cpu=""
  for jobs in $jobs_list; do
    walls=() rsss=() cpus=()
    for ((r = 0; r < repeats; r++)); do
      "/usr/bin/time" -v -o "$work/time.txt" "$vexil" sweep "$lib" --jobs "$jobs" >/dev/null
      walls+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.txt")")
      rsss+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")")
      cpus+=("$(awk -F': ' '/(User|System) time \(seconds\)/ { s += $2 } END { print s }' "$work/time.txt")")
    done
    wall=$(printf '%s\n' "${walls[@]}" | median)
    rss=$(printf '%s\n' "${rsss[@]}" | median)
    cpu=$(printf '%s\n' "${cpus[@]}" | median)
    [ -z "$base" ] && base=$wall base_cpu=$cpu
    awk -v c="$size" -v j="$jobs" -v w="$wall" -v r="$rss" -v b="$base" -v u="$cpu" -v bu="$base_cpu" \
      'BEGIN { printf "%-7d %-5d %-12.2f %-10.1f %-10.2f %-14.1f %-8s %.2f\n", c, j, w, c / w, u, r / 1024, sprintf("%.2fx", b / w), u / bu }'
  done
  rm -rf "$lib"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
