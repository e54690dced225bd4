#!/usr/bin/env bash
# package_test.sh <build dir> <gau dir> <version>
# Makes the preview tool's Debian package, unpacks it into an empty root,
# runs qorpanel --version, a render, a video and serve from there, and checks
# that every library those load is from a package the .deb depends on.
set -euo pipefail
build=$1 gau_dir=$2 version=$3
work=$(mktemp -d /tmp/qor-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb="$work/package/qorpanel_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb"; ls "$work/package"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
# The web server is compiled in (Boost.Beast, header-only): no HTTP library.
[[ "$depends" != *httplib* ]] || { echo "Depends names an HTTP library: $depends"; exit 1; }
[[ "$depends" == *libseccomp2* ]] || { echo "Depends lacks libseccomp2: $depends"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ]

dpkg -x "$deb" "$work/root"
[ "$("$work/root/usr/bin/qorpanel" --version)" = "qorpanel $version" ]
gzip -t "$work/root/usr/share/man/man1/qorpanel.1.gz"
zcat "$work/root/usr/share/man/man1/qorpanel.1.gz" | grep -q "qorpanel $version"
"$work/root/usr/bin/qorpanel" render "$gau_dir/qorasp.gau" --set airspeed=100 -o "$work/airspeed.png"
[ -s "$work/airspeed.png" ]
# The .gau gauge ran in the installed worker process, not the build tree's.
[ -x "$work/root/usr/lib/qorpanel/qorpanel-worker" ]

# serve opens its part (the web server) from the installed tree, not from a
# build folder; without it, it says which file is missing.
qorpanel="$work/root/usr/bin/qorpanel"
LD_DEBUG=files "$qorpanel" serve "$gau_dir/qorasp.gau" --port 0 >"$work/serve.out" 2>&1 &
server=$!
for _ in $(seq 300); do grep -q ' at http://' "$work/serve.out" && break; kill -0 $server 2>/dev/null || break; sleep 0.1; done
kill -TERM $server 2>/dev/null || true
wait $server || true
grep -q ' at http://' "$work/serve.out" || { echo "serve did not start from the package:"; cat "$work/serve.out"; exit 1; }

# Every library the installed files load themselves, linked or opened later
# (FFmpeg's for a video, the web part's for serve), as the dynamic loader
# reports it, must come from a package that Depends names.
LD_DEBUG=files "$qorpanel" render "$gau_dir/qorasp.gau" --animate 0.2 -o "$work/airspeed.mp4" 2>"$work/video.out"
[ -s "$work/airspeed.mp4" ]
sed -n "s#.*file=\([^ ]*\) .*\(needed\|dynamically loaded\) by $work/root/.*#\1#p" "$work/video.out" "$work/serve.out" |
  sort -u >"$work/libraries"
for expected in libavcodec; do
  grep -q "^$expected" "$work/libraries" || { echo "$expected was not seen loading:"; cat "$work/libraries"; exit 1; }
done
while read -r library; do
  path=$library
  if [[ "$library" != */* ]]; then
    path=$(PATH=$PATH:/sbin:/usr/sbin ldconfig -p | sed -n "s|^\s*$library (libc6,x86-64.*) => ||p" | head -1)
  fi
  [ -n "$path" ] || { echo "cannot find where $library comes from"; exit 1; }
  if [[ "$path" == "$work/root/"* ]]; then continue; fi  # the package's own part
  # dpkg knows a file by the path its package gave, /lib or /usr/lib.
  real=$(readlink -f "$path") owner=""
  for known in "$path" "$real" "${real#/usr}" "/usr$real"; do
    if owner=$(dpkg-query -S "$known" 2>/dev/null | sed 's/:.*//' | head -1) && [ -n "$owner" ]; then break; fi
  done
  [ -n "$owner" ] || { echo "no package owns $path ($library)"; exit 1; }
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    { echo "Depends lacks $owner (for $library): $depends"; exit 1; }
done <"$work/libraries"

rm "$work/root/usr/lib/qorpanel/qorpanel-web.so"
if "$qorpanel" serve "$gau_dir/qorasp.gau" --port 0 2>"$work/serve.err"; then echo "serve ran without its part"; exit 1; fi
grep -q "qorpanel-web.so is missing, which the live view's web server needs" "$work/serve.err" ||
  { echo "serve without its part said:"; cat "$work/serve.err"; exit 1; }
echo "$(basename "$deb"): depends on $depends; installs and runs"
