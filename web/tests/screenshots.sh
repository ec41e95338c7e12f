#!/bin/sh
# Runs the browser tests and keeps the screenshots the README shows in docs/:
# a chip that passes, the corpus BGA-64 whose model does not fit, and a turned
# connector. The chips come from the shared corpus (VEXIL_CORPUS); a missing
# one leaves its picture as it was.
#
#   web/tests/screenshots.sh [BUILD_DIR]      (default: build/release)
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$repo/build/release"}
VEXIL_DOCS_SCREENSHOTS="$repo/docs" exec node "$repo/web/tests/run.mjs" "$build"
