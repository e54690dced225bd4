#!/usr/bin/env bash
# package_test.sh <build dir> <gau dir> <version>
# Makes the preview tool's Debian package, checks that it asks for the
# libraries the program links, unpacks it into an empty root and runs
# qorpanel --version and one render from there.
set -euo pipefail
build=$1 gau_dir=$2 version=$3
work=$(mktemp -d /tmp/qor-package-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb="$work/package/qorpanel_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no $deb"; ls "$work/package"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for library in libcairo2 libunicorn2 libspng0 libfmt9 libstdc++6 libc6 libcpp-httplib0.11 libseccomp2; do
  [[ "$depends" == *"$library"* ]] || { echo "Depends lacks $library: $depends"; exit 1; }
done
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
"$qorpanel" serve "$gau_dir/qorasp.gau" --port 0 >"$work/serve.out" 2>&1 &
server=$!
for _ in $(seq 300); do grep -q ' at http://' "$work/serve.out" && break; kill -0 $server 2>/dev/null || break; sleep 0.1; done
kill -TERM $server 2>/dev/null || true
wait $server || true
grep -q ' at http://' "$work/serve.out" || { echo "serve did not start from the package:"; cat "$work/serve.out"; exit 1; }
rm "$work/root/usr/lib/qorpanel/qorpanel-web.so"
if "$qorpanel" serve "$gau_dir/qorasp.gau" --port 0 2>"$work/serve.err"; then echo "serve ran without its part"; exit 1; fi
grep -q "qorpanel-web.so is missing, which the live view's web server needs" "$work/serve.err" ||
  { echo "serve without its part said:"; cat "$work/serve.err"; exit 1; }
echo "$(basename "$deb"): depends on $depends; installs and runs"
