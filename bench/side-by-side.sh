#!/usr/bin/env bash
# vexil against a plain vectorised numpy version of the same detection, fit
# and orientation choice (bench/reference/vexil_ref.py), on real chips:
#   bench/side-by-side.sh [CASES_DIR] [REPEATS]
#     CASES_DIR  default ../shared/corpus/kicad beside the project root
#     REPEATS    default 3 (vexil runs; medians are quoted)
# Environment: VEXIL (the binary, default build/release/vexil), VEXIL_BENCH
# (the benchmark binary, default build/release/vexil_bench: when present,
# it also times `inspect --no-serve` on every chip in one process), VEXIL_JOBS
# (passed to `vexil sweep --jobs`; default: vexil's own default), PYTHON,
# NUMPY_REPEATS (times each chip is run by the numpy version, median kept;
# default 1, since one pass over a library takes seconds).
#
# The cases are copied to a scratch directory first, since vexil writes its
# reports into every chip directory. vexil is timed from outside, so its
# figures include process start-up: the whole `vexil sweep` (one process,
# reports and coverage matrix written), and `vexil inspect --no-serve` once
# per chip (median per chip, summed over chips). The numpy reference runs
# in-process, timed per chip with perf_counter after its imports:
# loading footprint and model plus the computation, nothing written. The
# ratios are numpy seconds over vexil seconds, by wall clock and by CPU time
# (on two cores a sweep may lint two chips at once, so its wall time can be
# below its CPU time). On a shared machine the figures are noisy: quote
# medians and ratios, and run the script under nice.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cases=${1:-$here/../shared/corpus/kicad}
repeats=${2:-3}
vexil=${VEXIL:-$here/build/release/vexil}
ref=$here/bench/reference
np_repeats=${NUMPY_REPEATS:-1}

if [ ! -d "$cases" ]; then
  echo "side-by-side: no cases directory at $cases; skipped"
  exit 0
fi
py=""
for cand in "${PYTHON:-python3}" python3 /usr/bin/python3; do
  if command -v "$cand" >/dev/null 2>&1 && "$cand" -c 'import numpy, scipy' >/dev/null 2>&1; then
    py=$cand
    break
  fi
done
if [ -z "$py" ]; then
  echo "side-by-side: no python3 with numpy and scipy; skipped"
  exit 0
fi
if [ ! -x "$vexil" ]; then
  echo "side-by-side: no vexil binary at $vexil (build it, or set VEXIL)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vexil-side-by-side.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$cases" "$work/cases"
chmod -R u+w "$work/cases"
jobs_arg=()
[ -n "${VEXIL_JOBS:-}" ] && jobs_arg=(--jobs "$VEXIL_JOBS")

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  cores: $(nproc)"
echo "cases: $cases ($(find "$work/cases" -mindepth 1 -maxdepth 1 -type d | wc -l) chip directories)"

walls=() cpus=()
for ((r = 0; r < repeats; r++)); do
  t0=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/time.txt" "$vexil" sweep "$work/cases" "${jobs_arg[@]}" >/dev/null
  t1=$(date +%s%N)
  walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')")
  cpus+=("$(awk '{ print $1 + $2 }' "$work/time.txt")")
done
sweep_wall=$(printf '%s\n' "${walls[@]}" | median)
sweep_cpu=$(printf '%s\n' "${cpus[@]}" | median)

inspect_json=$("$py" "$ref/compare.py" time-inspect "$vexil" "$work/cases" "$repeats")
inspect_wall=$("$py" -c 'import json,sys; print(json.loads(sys.argv[1])["wall_seconds"])' "$inspect_json")
inspect_cpu=$("$py" -c 'import json,sys; print(json.loads(sys.argv[1])["cpu_seconds"])' "$inspect_json")
startup=$("$py" -c 'import json,sys; d = json.loads(sys.argv[1]); print(d["startup_seconds"], d["chips"])' "$inspect_json")
inspect_failed=$("$py" -c 'import json,sys; print(" ".join(json.loads(sys.argv[1])["failed"]))' "$inspect_json")
[ -n "$inspect_failed" ] && echo "vexil inspect failed on: $inspect_failed"

for cmd in sweep inspect; do
  if ! "$py" "$ref/vexil_ref.py" "$cmd" "$work/cases" --out "$work/ref-$cmd.jsonl" --repeats "$np_repeats" 2>"$work/ref-$cmd.log"; then
    echo "side-by-side: numpy reference $cmd failed:" >&2
    tail -n 20 "$work/ref-$cmd.log" >&2
    exit 1
  fi
done
total() { "$py" -c 'import json,sys; print(json.loads(open(sys.argv[1]).read().splitlines()[-1])[sys.argv[2]])' "$1" "$2"; }
np_run=$(total "$work/ref-sweep.jsonl" total_seconds)
np_run_cpu=$(total "$work/ref-sweep.jsonl" total_cpu_seconds)
np_inspect=$(total "$work/ref-inspect.jsonl" total_seconds)
np_inspect_cpu=$(total "$work/ref-inspect.jsonl" total_cpu_seconds)

echo
awk -v r="$repeats" -v sw="$sweep_wall" -v sc="$sweep_cpu" -v iw="$inspect_wall" -v ic="$inspect_cpu" \
    -v nr="$np_run" -v nrc="$np_run_cpu" -v ni="$np_inspect" -v nic="$np_inspect_cpu" -v su="$startup" -v np_r="$np_repeats" 'BEGIN {
  printf "%-58s %10s %10s\n", "", "wall_s", "cpu_s"
  printf "%-58s %10.3f %10.3f\n", "numpy reference, run (sum over chips)" (np_r > 1 ? ", median of " np_r : ""), nr, nrc
  printf "%-58s %10.3f %10.3f\n", "vexil sweep (whole process, median of " r ")", sw, sc
  printf "%-58s %10.3f %10.3f\n", "numpy reference, inspect (sum over chips)" (np_r > 1 ? ", median of " np_r : ""), ni, nic
  printf "%-58s %10.3f %10.3f\n", "vexil inspect --no-serve (sum of medians)", iw, ic
  print  "vexil figures include process start-up; numpy figures exclude interpreter start-up and imports."
  split(su, st, " ")
  printf "vexil start-up alone (vexil --version, median): %.1f ms, x %d chips = %.3f s of the inspect sum\n", st[1] * 1000, st[2], st[1] * st[2]
  printf "ratio run:     numpy / vexil sweep   = %6.1fx by wall, %6.1fx by CPU\n", nr / sw, (sc > 0 ? nrc / sc : 0)
  printf "ratio inspect: numpy / vexil inspect = %6.1fx by wall, %6.1fx by CPU\n", ni / iw, (ic > 0 ? nic / ic : 0)
}'
"$py" "$ref/compare.py" agree "$work/cases" "$work/ref-sweep.jsonl" "$work/ref-inspect.jsonl"
# The same inspect work in one process (the benchmark loops inspect over
# its own copy of the cases), so that neither side pays a start-up.
bench=${VEXIL_BENCH:-$here/build/release/vexil_bench}
if [ -x "$bench" ]; then
  line=$(VEXIL_CORPUS=$cases "$bench" --benchmark_filter='inspect_no_serve/corpus/all' --benchmark_format=csv 2>/dev/null | grep '^"inspect_no_serve/corpus/all' || true)
  if [ -n "$line" ]; then
    awk -F, -v ni="$np_inspect" -v nic="$np_inspect_cpu" -v line="$line" 'BEGIN {
      split(line, f, ",")  # name,iterations,real_time,cpu_time,time_unit,...
      scale = f[5] == "ms" ? 1e-3 : (f[5] == "us" ? 1e-6 : (f[5] == "ns" ? 1e-9 : 1))
      w = f[3] * scale; c = f[4] * scale
      if (w <= 0 || c <= 0) {
        print "vexil inspect --no-serve in one process (vexil_bench): skipped, the benchmark reported an error"
        exit
      }
      printf "vexil inspect --no-serve on every chip in one process (vexil_bench): %.3f s wall, %.3f s CPU\n", w, c
      printf "ratio inspect in process: numpy / vexil = %6.1fx by wall, %6.1fx by CPU\n", ni / w, nic / c
    }'
  fi
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
