#!/usr/bin/env bash
# The C++ sources in the tree's own style (.clang-format, written for clang-format 14).
# `bash scripts/format.sh` rewrites the files that differ; `--check` only names them and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.cpp.in' '*.hpp.in')
if [ "${1:-}" = --check ]; then
  differ=()
  for f in "${files[@]}"; do
    clang-format --style=file --assume-filename="${f%.in}" "$f" | cmp -s - "$f" || differ+=("$f")
  done
  ((${#differ[@]} == 0)) && { echo "== format: ${#files[@]} files in the house style"; exit 0; }
  printf '%s\n' "${differ[@]}"
  echo "== format: ${#differ[@]} files differ from .clang-format; bash scripts/format.sh mends them"
  exit 1
fi
for f in "${files[@]}"; do
  formatted=$(clang-format --style=file --assume-filename="${f%.in}" "$f")
  [ "$formatted" = "$(cat "$f")" ] || printf '%s\n' "$formatted" > "$f"
done
