#!/usr/bin/env bash
# Do two vexil binaries write the same files and print the same lines?
#
#   tools/same-outputs.sh BEFORE AFTER [WORK_DIR]
#
# BEFORE and AFTER are vexil executables (each with its libvexil_step.so
# beside it). A restructuring of the code must leave every output byte for
# byte as it was; this script is how that is checked. Both binaries get their
# own copy of the same chips:
#   - every chip of ../shared/corpus/kicad (when present) and of test-cases/,
#   - generated packages: every kind of the synthetic generator in a few
#     orientations (VEXIL_SYNTH, default build/release/vexil-synth),
# and on each copy the script runs
#   - every command's --help,
#   - `run --explain` on every chip (console, report, diagnosis, picture),
#   - `sweep --explain` over the whole set (console, matrix, page),
#   - `inspect --no-serve` on every chip (console, manifest),
#   - a bake in orientation 0 and 5 on every chip, through the inspector
#     server (response body and baked GLB),
#   - `kicad` on the corpus footprints with their STEP models (console and
#     chip directories), when the corpus is there.
# Then the two trees are compared. Elapsed times and the sweep's date are the
# only parts of an output allowed to differ; they are masked before the
# comparison. Exit status 0 when everything matches, 1 with the differing
# files listed otherwise.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
before=$(realpath "${1:?usage: same-outputs.sh BEFORE AFTER [WORK_DIR]}")
after=$(realpath "${2:?usage: same-outputs.sh BEFORE AFTER [WORK_DIR]}")
work=${3:-$(mktemp -d /tmp/vexil-same.XXXXXX)}
synth=${VEXIL_SYNTH:-$here/build/release/vexil-synth}
corpus=$here/../shared/corpus/kicad
mkdir -p "$work"

# ---------------------------------------------------------------- the chips
cases=$work/cases
rm -rf "$cases" && mkdir -p "$cases"
if [ -d "$corpus" ]; then
  for d in "$corpus"/*/; do cp -r "$d" "$cases/"; done
else
  echo "same-outputs: no corpus at $corpus; generated packages and test-cases only"
fi
cp -r "$here"/test-cases/*/ "$cases/"
for kind in soic qfn bga chip to220 dip conn; do
  for orient in 0 5 12 19; do
    "$synth" --kind "$kind" --orient "$orient" --mpn "GEN_${kind}_O${orient}" "$cases" >/dev/null
  done
done
# Everything an earlier run may have left in the copied chips goes, so both
# binaries start from the same inputs.
find "$cases" \( -name 'vexil-*' -o -name '*-vexil.glb' \) -delete
rm -f "$cases/coverage-matrix.json" "$cases/coverage.html"

# Masks what may differ between two runs of one binary: elapsed times and
# the sweep's date.
mask() {
  sed -E -e 's/[0-9]+\.[0-9]+s\)/Ts)/g' -e 's/"generated_at": ?"[^"]*"/"generated_at":"T"/g' \
    -e 's/(generated|Generated)[^<]*[0-9]{4}-[0-9]{2}-[0-9]{2}[^<"]*/\1 T/g' "$@"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# One bake through the server the way the page asks for it.
bake() {
  local bin=$1 chip=$2 orient=$3 out=$4 port pid body
  port=$(free_port)
  "$bin" inspect "$chip" --port "$port" >/dev/null 2>&1 &
  pid=$!
  body=""
  for _ in $(seq 1 100); do
    if body=$(curl -s -f -X POST "http://127.0.0.1:$port/bake?orient=$orient" 2>/dev/null); then break; fi
    body="(no answer)"
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$body" >"$out"
}

outputs() {
  local bin=$1 dest=$2
  rm -rf "$dest" && mkdir -p "$dest"
  cp -r "$cases" "$dest/cases"
  local c=$dest/cases
  for cmd in "" run sweep inspect install convert kicad; do
    # shellcheck disable=SC2086
    "$bin" $cmd --help >"$dest/help-${cmd:-vexil}.out" 2>&1 || true
  done
  for chip in "$c"/*/; do
    chip=${chip%/}
    "$bin" run --explain "$chip" >"$chip/run.out" 2>&1 || echo "exit $?" >>"$chip/run.out"
    # The sweep writes these files again; the run's are kept apart.
    for f in vexil-report.json vexil-diagnosis.json vexil-diagnosis.svg; do
      [ -e "$chip/$f" ] && mv "$chip/$f" "$chip/run-$f"
    done
  done
  "$bin" sweep --explain "$c" >"$dest/sweep.out" 2>&1 || echo "exit $?" >>"$dest/sweep.out"
  for chip in "$c"/*/; do
    chip=${chip%/}
    "$bin" inspect --no-serve "$chip" >"$chip/inspect.out" 2>&1 || echo "exit $?" >>"$chip/inspect.out"
    for orient in 0 5; do
      bake "$bin" "$chip" "$orient" "$chip/bake-$orient.out"
      for g in "$chip"/*-vexil.glb; do [ -e "$g" ] && mv "$g" "$g.$orient"; done
    done
  done
  if [ -d "$corpus" ]; then
    local models=$dest/models fps=()
    for d in "$corpus"/*/; do
      local name fp lib
      name=$(basename "$d")
      fp=$d/$name.kicad_mod
      [ -f "$d/$name.step" ] || continue
      lib=$(grep -o '3DMODEL_DIR}/[^/]*\.3dshapes' "$fp" | head -1 | sed 's/.*}\///')
      [ -n "$lib" ] || continue
      mkdir -p "$models/$lib"
      cp "$d/$name.step" "$models/$lib/$name.step"
      fps+=("$fp")
    done
    "$bin" kicad "${fps[@]}" --models "$models" --out "$dest/kicad" --jobs 2 >"$dest/kicad.out" 2>&1 ||
      echo "exit $?" >>"$dest/kicad.out"
    rm -rf "$models"
  fi
  find "$dest" -type f \( -name '*.out' -o -name '*.json' -o -name '*.html' \) -print0 |
    while IFS= read -r -d '' f; do mask "$f" >"$f.m" && mv "$f.m" "$f"; done
  # Console lines and some files name the copy they ran on.
  find "$dest" -type f \( -name '*.out' -o -name '*.json' -o -name '*.html' \) -print0 | xargs -0 sed -i "s#$dest#DEST#g"
}

echo "same-outputs: $(find "$cases" -mindepth 1 -maxdepth 1 -type d | wc -l) chips in $work"
outputs "$before" "$work/before"
outputs "$after" "$work/after"
if diff -r -q "$work/before" "$work/after" >"$work/differences"; then
  echo "same-outputs: identical ($(find "$work/before" -type f | wc -l) files)"
else
  echo "same-outputs: the outputs differ:"
  cat "$work/differences"
  exit 1
fi
