#!/usr/bin/env bash
# Runs one fuzz target of the fuzz preset on its kept corpus:
#
#   scripts/fuzz.sh <target> [executions] [libFuzzer options...]
#
# Targets: elf_module pe_module bitmap version_resource module_inspect
# panel_file scenario_file panel_config panel_background web_request (see
# fuzz/fuzz_targets.h). New
# inputs go to build/fuzz/corpus/<target>/, a failing input to
# build/fuzz/findings/<target>/; fuzz/<target>.dict, where there is one, is
# libFuzzer's dictionary. Keep a finding under fuzz/corpus/<target>/
# once the fault is fixed, so that the test suite replays it. Build first:
#   cmake --preset native && cmake --build --preset native
#   cmake --preset fuzz && cmake --build --preset fuzz
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?"usage: scripts/fuzz.sh <target> [executions] [libFuzzer options...]"}
runs=${2:-1000000}
shift $(($# < 2 ? $# : 2))
binary=build/fuzz/fuzz/fuzz_$target
[ -x "$binary" ] || { echo "fuzz.sh: $binary is missing; build the fuzz preset" >&2; exit 1; }
work=build/fuzz/corpus/$target
findings=build/fuzz/findings/$target
mkdir -p "$work" "$findings"
dict=()
[ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
exec "$binary" "${dict[@]}" -runs="$runs" -artifact_prefix="$findings/" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 "$@" \
  "$work" "fuzz/corpus/$target"
