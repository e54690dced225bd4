#!/usr/bin/env bash
# The main job: installs what is missing, builds the three builds and writes
# the shipped gauge files, their contact sheets and the rendered default
# panel to out/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
for preset in win32 native i386; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

rm -rf out
mkdir -p out/gauges out/contact-sheets
cp build/win32/gauges/*.gau out/gauges/
cp build/win32/art/*/*_contact.png out/contact-sheets/

if [ -x build/native/host/qorpanel ] && [ -f panels/default.ini ]; then
  build/native/host/qorpanel render panels/default.ini --gauge-dir out/gauges --skip-missing -o out/panel.png
fi

echo "Shipped gauge files:  out/gauges/"
echo "Contact sheets:       out/contact-sheets/"
[ -f out/panel.png ] && echo "Default panel:        out/panel.png"
exit 0
