#!/usr/bin/env bash
# release_test.sh <qorpanel> <source dir> <painted background> <gau dir> <release command...>
# Writes the release twice, under different umasks, and compares the bytes;
# checks its contents and checksums; renders its panel.cfg from its own
# Gauges folder and compares the picture with the default panel's.
set -euo pipefail
qorpanel=$1 source=$2 painted=$3 gau_dir=$4
shift 4
work=$(mktemp -d /tmp/qor-release-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The background panels/ carries for previews from the source tree is the one
# the build paints.
cmp "$source/panels/qor_panel.bmp" "$painted" ||
  { echo "panels/qor_panel.bmp differs from the painted $painted: run scripts/refresh-docs-pictures.sh"; exit 1; }

(umask 022 && "$@" --out "$work/a" >/dev/null)
(umask 077 && "$@" --out "$work/b" >/dev/null)
zip=$(cd "$work/a" && ls qor-panel-*.zip)
name=${zip%.zip}
cmp "$work/a/$zip" "$work/b/$zip"
diff -r "$work/a/$name" "$work/b/$name"
# diff compares contents only: the modes must not follow the umask either.
for side in a b; do
  modes=$(cd "$work/$side/$name" && find . -printf '%y %m %p\n' | LC_ALL=C sort)
  odd=$(echo "$modes" | grep -Ev '^(d 755|f 644) ' || true)
  [ -z "$odd" ] || { echo "release $side (umask $([ $side = a ] && echo 022 || echo 077)) has modes:"; echo "$odd"; exit 1; }
done

version=${name#qor-panel-}
[ "$("$qorpanel" --version)" = "qorpanel $version" ] || { echo "qorpanel --version is not $version"; exit 1; }

cd "$work/a/$name"
expected="CHANGELOG.md LICENSE Panel/panel.cfg Panel/qor_panel.bmp README.txt SHA256SUMS"
for gau in "$gau_dir"/*.gau; do expected="$expected Gauges/$(basename "$gau")"; done
found=$(find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
want=$(echo "$expected" | tr ' ' '\n' | sort | tr '\n' ' ')
[ "$found" = "$want" ] || { echo "the release holds: $found"; echo "expected:          $want"; exit 1; }
[ "$(find Gauges -name '*.gau' | wc -l)" -eq 12 ] || { echo "the release does not hold twelve gauges"; exit 1; }
# SHA256SUMS lists every other file with its sum, each computed here.
LC_ALL=C find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum | diff - SHA256SUMS ||
  { echo "SHA256SUMS is not every file's sum"; exit 1; }
# What goes to the simulator's folders is what the build made.
for gau in "$gau_dir"/*.gau; do cmp "$gau" "Gauges/$(basename "$gau")"; done
cmp "$painted" Panel/qor_panel.bmp
# Text files have DOS line endings, and only those.
for text in Panel/panel.cfg README.txt LICENSE CHANGELOG.md; do
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(not (b"\r\n" in d and d.count(b"\n") == d.count(b"\r\n")))' "$text" ||
    { echo "$text does not have DOS line endings throughout"; exit 1; }
done
grep -q "Install in the simulator" README.txt
grep -q "Qor panel $version" README.txt
# The zip holds exactly the folder.
(cd "$work" && mkdir unpacked && cd unpacked && python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall()" "$work/a/$zip")
diff -r "$work/a/$name" "$work/unpacked/$name"

# What the user installs draws what the preview shows as the default panel.
"$qorpanel" render Panel/panel.cfg --gauge-dir Gauges --set airspeed=110 --set altitude=3000 -o "$work/release.png" \
  2>"$work/notes"
"$qorpanel" render "$source/panels/default.ini" --gauge-dir "$gau_dir" -o "$work/default.png" 2>>"$work/notes"
cmp "$work/release.png" "$work/default.png"
[ ! -s "$work/notes" ] || { echo "unexpected notes:"; cat "$work/notes"; exit 1; }
echo "release $name: reproducible, complete, draws the default panel"
