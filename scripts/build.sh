#!/usr/bin/env bash
# The main job: installs what is missing, builds the three builds and writes
# to out/ the shipped gauge files, their contact sheets, the default panel by
# day and by night, one picture of each gauge at a telling state, and the
# release: its folder and zip, and the preview tool's Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
for preset in win32 native i386; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

rm -rf out
mkdir -p out/gauges out/contact-sheets out/pictures
cp build/win32/gauges/*.gau out/gauges/
cp build/win32/art/*/*_contact.png out/contact-sheets/

qorpanel=build/native/host/qorpanel
# The shipped files themselves: their code runs in the host's emulator.
gauges=out/gauges

"$qorpanel" render panels/default.ini --gauge-dir "$gauges" -o out/panel.png
"$qorpanel" render panels/default.ini --gauge-dir "$gauges" --night -o out/panel-night.png

# Each shipped module at the settings its <module>.gauge file gives; the
# build lists them (folder, module, settings) in modules.txt.
while IFS=$'\t' read -r -u 3 folder module settings; do
  [ "$folder" = gauges ] || continue
  # shellcheck disable=SC2086
  "$qorpanel" render "$gauges/$module.gau" $settings -o "out/pictures/$module.png" >/dev/null
done </dev/null 3<build/win32/modules.txt

cmake --build --preset native --target release
mkdir -p out/release
cp -a build/native/release/. out/release/
cpack --config build/native/CPackConfig.cmake -B out/release >/dev/null
rm -rf out/release/_CPack_Packages

echo "Shipped gauge files:  out/gauges/"
echo "Contact sheets:       out/contact-sheets/"
echo "Default panel:        out/panel.png, out/panel-night.png"
echo "Each gauge:           out/pictures/"
echo "Release:              out/release/ (qor-panel-<version>/, its .zip, qorpanel_<version>_amd64.deb)"
