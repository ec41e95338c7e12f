#!/usr/bin/env bash
# Builds vexil and runs the main job: a sweep of the bundled sample chips.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The viewer bundle too: `vexil inspect` serves it to the page for the 3D view.
cmake --build build/release --target vexil viewer_bundle
build/release/vexil sweep test-cases
echo
echo "coverage page: $(pwd)/test-cases/coverage.html"
