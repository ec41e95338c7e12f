#!/bin/sh
# Builds the norbel-3d-viewer-babylon9 bundle into the directory given as the
# first argument: norbel-3d-viewer-babylon9.esm.js, its chunk-*.js files (the
# lazily loaded Babylon inspector and shader chunks among them) and style.css.
# Installs the locked npm dependencies first when node_modules is missing or
# older than package-lock.json.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: build.sh OUTPUT_DIR}
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac

cd "$here"
if [ ! -d node_modules ] || [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

mkdir -p "$out"
rm -f "$out"/chunk-*.js "$out"/chunk-*.js.map
./node_modules/.bin/esbuild \
  src/norbel-3d-viewer-babylon9.esm.js src/style.css \
  --bundle --splitting --format=esm --minify --target=es2020 \
  --outdir="$out" --entry-names='[name]' --chunk-names='chunk-[hash]' \
  --define:process.env.NODE_ENV='"production"' \
  --log-level=warning --legal-comments=none
