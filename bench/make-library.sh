#!/usr/bin/env bash
# Writes a chip library of N directories for sweep benchmarks:
#   bench/make-library.sh N OUTDIR [VEXIL_SYNTH] [CORPUS]
# About nine in ten chips come from the package generator, spread over the six
# package kinds, several pin counts, pitches and material layouts, in all 24
# orientations (a few with broken footprints or no model, as in a real
# library); the rest are renamed copies of the real KiCad corpus when it is
# there. The same N gives the same library.
set -euo pipefail
n=${1:?usage: make-library.sh N OUTDIR [VEXIL_SYNTH] [CORPUS]}
out=${2:?usage: make-library.sh N OUTDIR [VEXIL_SYNTH] [CORPUS]}
here=$(cd "$(dirname "$0")/.." && pwd)
synth=${3:-${VEXIL_SYNTH:-$here/build/release/vexil-synth}}
corpus=${4:-${VEXIL_CORPUS:-$here/../shared/corpus/kicad}}
[ -x "$synth" ] || { echo "no vexil-synth at $synth (build the vexil-synth target)" >&2; exit 1; }
[ -e "$out" ] && { echo "$out exists; give a new directory" >&2; exit 1; }
mkdir -p "$out"

corpus_chips=()
if [ -d "$corpus" ]; then
  for d in "$corpus"/*/; do
    name=$(basename "$d")
    [ -f "$d/$name.kicad_mod" ] && corpus_chips+=("$name")
  done
fi
copies=0
[ ${#corpus_chips[@]} -gt 0 ] && copies=$((n / 10))

# Corpus copies: the directory and its files renamed <chip>__c<k> (one
# process for all of them; a cp per file is slow on a loaded machine).
if [ "$copies" -gt 0 ]; then
  python3 - "$corpus" "$out" "$copies" "${corpus_chips[@]}" <<'PY'
import os, shutil, sys
corpus, out, copies, chips = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
for k in range(copies):
    src = chips[k % len(chips)]
    dst = f"{src}__c{k}"
    os.mkdir(os.path.join(out, dst))
    for base in os.listdir(os.path.join(corpus, src)):
        if base.endswith(".step"):
            continue  # the sweep never reads the STEP model
        name = dst + base[len(src):] if base.startswith(src + ".") else base
        shutil.copyfile(os.path.join(corpus, src, base), os.path.join(out, dst, name))
PY
fi

kinds=(soic qfn bga chip to220 dip)
soic_pins=(8 14 16 20); qfn_pins=(16 24 32 48); bga_pins=(16 36 64 100)
dip_pins=(8 14 16 28); pitches_soic=(1.27 0.65); pitches_qfn=(0.5 0.4 0.65)
# One generator call writes a package in all 24 orientations (<mpn>_O<i>);
# the last group is trimmed so that the library has exactly N chips.
want=$((n - copies))
for ((i = 0; i * 24 < want; i++)); do
  kind=${kinds[$((i % 6))]}
  args=(--kind "$kind" --all-orients --mpn "$(printf 'SYN%05d-%s' "$i" "$kind")")
  case $kind in
    soic) args+=(--pins ${soic_pins[$((i / 6 % 4))]} --pitch ${pitches_soic[$((i / 24 % 2))]}) ;;
    qfn) args+=(--pins ${qfn_pins[$((i / 6 % 4))]} --pitch ${pitches_qfn[$((i / 24 % 3))]}) ;;
    bga) args+=(--pins ${bga_pins[$((i / 6 % 4))]}) ;;
    dip) args+=(--pins ${dip_pins[$((i / 6 % 4))]}) ;;
  esac
  [ $((i % 5)) -eq 2 ] && args+=(--node-matrix)
  [ $((i % 4)) -eq 1 ] && args+=(--materials $((2 + i % 5)))
  [ $((i % 11)) -eq 7 ] && args+=(--break-footprint)
  [ $((i % 13)) -eq 5 ] && args+=(--no-glb)
  "$synth" "${args[@]}" "$out" >/dev/null || echo "skipped: ${args[*]}" >&2
  for ((o = 24; o > 0 && i * 24 + o > want; o--)); do
    rm -rf "$out/$(printf 'SYN%05d-%s' "$i" "$kind")_O$((o - 1))"
  done
done
echo "$out: $(find "$out" -mindepth 1 -maxdepth 1 -type d | wc -l) chip directories ($copies corpus copies)"
