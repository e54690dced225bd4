#!/usr/bin/env bash
# Installs what is missing, builds the three builds and runs every test: the
# native suite directly and the i386 suite through qemu-i386. The win32 build
# makes the shipped .gau files that both suites load and inspect.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
for preset in win32 native i386; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
ctest --preset native -j "$(nproc)"
ctest --preset i386 -j "$(nproc)"
