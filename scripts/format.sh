#!/usr/bin/env bash
# Formats the C++ sources with clang-format (.clang-format), or with --check
# lists the files that are not formatted and fails. Gauge records are tables
# aligned by hand: their files keep them between clang-format off/on marks.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=format
[ "${1:-}" = "--check" ] && mode=check

# New files count before they are added: untracked ones are checked too.
mapfile -t listed < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | grep -v '^build/')
files=()
for file in "${listed[@]}"; do [ -f "$file" ] && files+=("$file"); done  # not one deleted but still tracked
if [ "$mode" = check ]; then
  unformatted=()
  for file in "${files[@]}"; do
    clang-format --style=file "$file" | cmp -s - "$file" || unformatted+=("$file")
  done
  if ((${#unformatted[@]})); then
    printf 'not formatted (run scripts/format.sh): %s\n' "${unformatted[@]}" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files formatted"
else
  clang-format --style=file -i "${files[@]}"
fi
