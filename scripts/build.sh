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

# module: the settings that show what the gauge does
pictures=(
  "qorasp:--set airspeed=100"
  "qoralti:--set altitude=2500 --set baro_setting=29.50"
  "qoratti:--set pitch=10 --set bank=20 --set slip=25"
  "qorwarn:--set stall_warning=1 --set pitot_heat=1 --set generator_failure=1"
  "qorfuel:--set left_tank=70 --set right_tank=22"
  "qorvsi:--set vertical_speed=5 --set turn_rate=3 --set slip=-30"
  "qorclock:--set clock_hour=10 --set clock_minute=10 --set clock_second=30"
  "qoroil:--set oil_temperature=75 --set oil_pressure=5.5 --set fuel_pressure=0.6"
  "qoraccl:--set load_factor=3.5"
  "qorgear_r:--set gear_handle=0 --set gear_left=6000 --set gear_nose=0 --set gear_right=9000 --seconds 0.2"
  "qorgear_g:--set gear_left=16383 --set gear_nose=16383 --set gear_right=12000 --seconds 0.2"
  "qorgearlever:--set gear_handle=0 --seconds 0.2"
)
for entry in "${pictures[@]}"; do
  module=${entry%%:*}
  # shellcheck disable=SC2086
  "$qorpanel" render "$gauges/$module.gau" ${entry#*:} -o "out/pictures/$module.png" >/dev/null
done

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
