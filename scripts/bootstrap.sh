#!/usr/bin/env bash
# Installs everything vexil needs to build and test on a fresh Debian 12 machine.
# Idempotent: packages already present are skipped, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libtinygltf-dev libstb-dev libcli11-dev libfmt-dev libexpected-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev
  libocct-ocaf-dev libocct-data-exchange-dev libtbb-dev
  libssl-dev libxml2-utils
  clang libclang-rt-14-dev
  chromium
)
# Node.js may come from elsewhere (with its own npm); only ask Debian for it
# when there is none.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "bootstrap: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web parts: the viewer bundle's build tools, the glTF validator and the
# browser-test driver, each from its lock file. Skipped when already in place.
for dir in web/viewer web/validator web/tests; do
  here="$(cd "$(dirname "$0")/.." && pwd)/$dir"
  if [ ! -f "$here/node_modules/.package-lock.json" ] || [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
    echo "bootstrap: npm ci in $dir"
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
