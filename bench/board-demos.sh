#!/usr/bin/env bash
# Every board of Debian's kicad-demos through `vexil board`, models from
# kicad-packages3d (both installed by this script when missing):
#   bench/board-demos.sh [VEXIL] [WORKDIR] [JOBS]
# Prints one table row per board (footprints, with a model, models found,
# Pass, Warn, Refuse, Unmatched, no model, chips linted, wall and CPU time,
# peak memory), then every reference that is not a pass with its summary.
# The boards' pages (board.html, with the picture of each such part) stay in
# WORKDIR/<board>/. Each board runs with an empty cache, so the times include
# reading every model.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vexil=${1:-$here/build/release/vexil}
work=${2:-/tmp/vexil-board-demos}
jobs=${3:-$(nproc)}
demos=/usr/share/kicad/demos
if [ ! -d "$demos" ] || [ ! -d /usr/share/kicad/3dmodels ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends kicad-demos kicad-packages3d
fi
rm -rf "$work"; mkdir -p "$work"

echo "| board | footprints | with a model | models found | Pass | Warn | Refuse | Unmatched | no model | chips | wall s | CPU s | peak MB |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
find "$demos" -name '*.kicad_pcb' -print0 | sort -z | while IFS= read -r -d '' board; do
  name=$(basename "$board" .kicad_pcb | tr ' ' '_')
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$vexil" board "$board" --out "$work/$name" \
    --jobs "$jobs" --cache "$work/cache-$name" > "$work/$name.out" 2> "$work/$name.err" || true
  read -r wall user sys peak < <(tail -n 1 "$work/$name.time")
  python3 - "$work/$name/board-report.json" "$name" "$wall" "$(echo "$user + $sys" | bc)" "$((peak / 1024))" <<'PY'
import json, sys
report, name, wall, cpu, peak = sys.argv[1:]
c = json.load(open(report))["counts"]
print(f"| {name} | {c['footprints']} | {c['with_model']} | {c['model_found']} | {c['pass']} | {c['warn']} | "
      f"{c['refuse']} | {c['unmatched']} | {c['no_model']} | {c['chips_linted']} | {wall} | {cpu} | {peak} |")
PY
done
echo
echo "References that do not pass (their pictures: $work/<board>/board.html):"
for report in "$work"/*/board-report.json; do
  python3 - "$report" <<'PY'
import json, os, sys
d = json.load(open(sys.argv[1]))
for r in d["references"]:
    if r["verdict"] != "pass" and not r["no_model"]:
        print(f"  {os.path.basename(os.path.dirname(sys.argv[1]))} {r['reference']} {r['footprint']}: "
              f"{r['verdict']} orientation={r['orientation']} {r['summary'][:140]}")
PY
done
