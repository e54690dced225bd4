#!/usr/bin/env bash
# Copies the default panel's picture from the main job's output into docs/,
# where the README shows it. Run scripts/build.sh first, and this whenever
# the art or the panel layout changes.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f out/panel.png ] || { echo "refresh-docs-pictures: out/panel.png is missing; run scripts/build.sh first" >&2; exit 1; }
mkdir -p docs
cp out/panel.png docs/panel.png
cp out/panel-night.png docs/panel-night.png
echo "docs/panel.png and docs/panel-night.png refreshed"
