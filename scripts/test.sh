#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds the three builds
# and runs every test: the native suite directly and the i386 suite through
# qemu-i386. The win32 build makes the shipped .gau files that both suites
# load and inspect. The fuzz
# preset's targets then run every kept input of their corpora once under
# ASan and UBSan (the native suite replays them too, without sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/format.sh --check
for preset in win32 native i386; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  log=build/fuzz/replay-$target.log
  if ! build/fuzz/fuzz/fuzz_"$target" -runs=0 "$corpus" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz replay: $target failed on its corpus" >&2
    exit 1
  fi
  echo "fuzz replay: $target: $(find "$corpus" -type f | wc -l) inputs under ASan and UBSan"
done
ctest --preset native -j "$(nproc)"
ctest --preset i386 -j "$(nproc)"
