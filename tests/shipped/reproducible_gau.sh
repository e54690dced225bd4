#!/usr/bin/env bash
# Builds the shipped gauge files again in a fresh directory elsewhere and
# compares them byte for byte with the win32 build's: the same sources must
# give the same .gau files wherever and whenever they are built.
set -euo pipefail
source_dir=$1
shipped_dir=$2
again=$(mktemp -d /tmp/qor-reproduce.XXXXXX)
trap 'rm -rf "$again"' EXIT

cmake -S "$source_dir" -B "$again" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-win32.cmake" >/dev/null
cmake --build "$again" >/dev/null

count=0
for shipped in "$shipped_dir"/*.gau; do
  rebuilt="$again/gauges/$(basename "$shipped")"
  cmp "$shipped" "$rebuilt"
  count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "no .gau files in $shipped_dir"; exit 1; }
echo "$count gauge files rebuilt byte for byte"
