#!/usr/bin/env bash
# Regenerates the bundled sample library test-cases/ with the project's own
# synthetic package generator. The output is deterministic: running it again
# gives byte-identical files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target vexil-synth
synth=build/release/vexil-synth

rm -rf test-cases
mkdir -p test-cases
gen() { "$synth" "$@" test-cases >/dev/null; }

gen --kind soic --pins 8 --mpn SOIC8-NATURAL
gen --kind soic --pins 14 --pitch 1.27 --orient 5 --mpn SOIC14-FLIPPED-TURNED
gen --kind qfn --pins 16 --mpn QFN16-EP-BODY-IN-SLAB
gen --kind qfn --pins 24 --pitch 0.5 --orient 13 --node-matrix --mpn QFN24-SIDEWAYS-NODE-MATRIX
gen --kind bga --pins 16 --mpn BGA16-BALLS
gen --kind bga --pins 36 --pitch 0.8 --orient 3 --mpn BGA36-TURNED
gen --kind chip --mpn CHIP0805-TWO-TERMINAL
gen --kind to220 --mpn TO220-TAB-TWO-BANDS
gen --kind dip --pins 8 --orient 10 --mpn DIP8-ON-ITS-SIDE
gen --kind soic --pins 8 --materials 6 --orient 21 --mpn SOIC8-SIX-MATERIALS
gen --kind soic --pins 8 --break-footprint --mpn SOIC8-BROKEN-FOOTPRINT
gen --kind qfn --pins 16 --no-glb --mpn QFN16-NO-MODEL
gen --kind dip --pins 14 --mpn DIP14-WITH-A-PART-NUMBER-LONGER-THAN-32-COLUMNS
gen --kind conn --pins 4 --orient 2 --mpn CONN4-ONE-MOUNTING-PAD-TURNED

echo "test-cases: $(ls test-cases | wc -l) chip directories"
