#!/usr/bin/env bash
# Copies the default panel's picture from the main job's output into docs/,
# where the README shows it, and the painted panel background into panels/,
# where panel.cfg names it for previews from the source tree. Run
# scripts/build.sh first, and this whenever the art or the panel layout
# changes.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f out/panel.png ] || { echo "refresh-docs-pictures: out/panel.png is missing; run scripts/build.sh first" >&2; exit 1; }
mkdir -p docs
cp out/panel.png docs/panel.png
cp out/panel-night.png docs/panel-night.png
cp build/native/panel/qor_panel.bmp panels/qor_panel.bmp
echo "docs/panel.png, docs/panel-night.png and panels/qor_panel.bmp refreshed"
