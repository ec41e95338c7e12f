#!/usr/bin/env bash
# The whole KiCad library, end to end, with Debian's kicad-footprints and
# kicad-packages3d (installed by this script when missing: about 400 MB to
# download, 5.5 GB on disk, so the test command never does it):
#   bench/kicad-library.sh [VEXIL] [WORKDIR] [JOBS]
# Four timed runs of `vexil kicad ... --lint`, each printing its wall time,
# CPU time (user + system, children included) and peak memory:
#   1. cold:     an empty cache, a new output folder (the first run of a library)
#   2. warm:     the same again into a new output folder (nothing changed)
#   3. clause:   a copy of the library with one footprint's model offset changed
#   4. model:    a copy of the models with that footprint's STEP file changed
# and, after 3 and 4, which chip directories differ from run 2's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
vexil=${1:-$here/build/release/vexil}
work=${2:-/tmp/vexil-kicad-library}
jobs=${3:-$(nproc)}
fp=/usr/share/kicad/footprints
models=/usr/share/kicad/3dmodels
if [ ! -d "$fp" ] || [ ! -d "$models" ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends kicad-footprints kicad-packages3d
fi
rm -rf "$work"; mkdir -p "$work"

timed() {  # NAME ARGS...: runs vexil kicad --lint, prints its figures and summary
  local name=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$vexil" kicad "$@" --lint --jobs "$jobs" \
    --cache "$work/cache" > "$work/$name.out" 2> "$work/$name.err" || true
  # The last line: a failed command's first line says how it exited.
  read -r wall user sys peak < <(tail -n 1 "$work/$name.time")
  printf '%-7s wall %8.1f s  cpu %8.1f s  peak %6.0f MB\n' "$name" "$wall" "$(echo "$user + $sys" | bc)" \
    "$(echo "$peak / 1024" | bc)"
  grep -E "^[0-9]+ footprints:|^PASS=" "$work/$name.out" | sed 's/^/        /'
}
differing() {  # A B: the chip directories whose files differ
  diff -rq "$1" "$2" | awk '$1 == "Files" {print $2}' | sed "s#^$1/##; s#/.*##" | grep -v '^coverage' |
    sort -u | sed 's/^/        differs: /' || true
}

timed cold "$fp"/*.pretty --models "$models" --out "$work/cold"
timed warm "$fp"/*.pretty --models "$models" --out "$work/warm"

# One footprint's clause moved by 0.1 mm: its own chip alone changes.
cp -r "$fp" "$work/footprints"
target=$work/footprints/Package_SO.pretty/SOIC-8_3.9x4.9mm_P1.27mm.kicad_mod
sed -i -E '0,/\(offset \(xyz [^)]*\)\)/s//(offset (xyz 0.1 0 0))/' "$target"
timed clause "$work/footprints"/*.pretty --models "$models" --out "$work/clause"
differing "$work/warm" "$work/clause"

# That footprint's model changed (a comment added): read again, alone. The
# copy of the models is hard links (a copy where they cannot be made), with
# the one changed file a file of its own.
cp -al "$models" "$work/models" 2>/dev/null || cp -r "$models" "$work/models"
step=$work/models/Package_SO.3dshapes/SOIC-8_3.9x4.9mm_P1.27mm.step
rm "$step"
sed '0,/^HEADER;/s//HEADER;\n\/* changed *\//' "$models/Package_SO.3dshapes/SOIC-8_3.9x4.9mm_P1.27mm.step" > "$step"
timed model "$fp"/*.pretty --models "$work/models" --out "$work/model"
differing "$work/warm" "$work/model"
