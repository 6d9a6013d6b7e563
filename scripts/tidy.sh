#!/usr/bin/env bash
# clang-tidy (.clang-tidy, written for clang-tidy 14) over the project's own sources: every file
# of src/ and tests/ in build/release's compile database (the release preset writes it; the
# generated sources are left out), one clang-tidy a core. Any finding fails, with the findings
# shown. On 15 cores it takes about 90 s (14 minutes of one core). `bash scripts/tidy.sh FILE...`
# looks at those files alone.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-tidy >/dev/null || { echo "== tidy: no clang-tidy (Debian's clang-tidy)"; exit 1; }
db=build/release/compile_commands.json
[ -f "$db" ] || { echo "== tidy: no $db; run cmake --preset release first"; exit 1; }
root=$(pwd)
if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db" |
    grep -E "^$root/(src|tests)/" | sort -u)
fi
((${#files[@]} > 0)) || { echo "== tidy: no sources of src/ or tests/ in $db"; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# g++'s own warning options (-Wno-restrict) are unknown to clang; left as errors they would keep
# the static analyzer from running at all.
tidy_one() {
  local log
  log=$1/$(printf '%s' "$2" | tr / _).log
  clang-tidy -p build/release --quiet --extra-arg=-Wno-unknown-warning-option "$2" >"$log" 2>&1 &&
    rm -f "$log"
  return 0
}
export -f tidy_one
printf '%s\n' "${files[@]}" | xargs -P "${JOBS:-$(nproc)}" -I{} bash -c 'tidy_one "$0" "$1"' "$out" {}

mapfile -t failed < <(find "$out" -name '*.log' | sort)
if ((${#failed[@]} == 0)); then
  echo "== tidy: ${#files[@]} sources without a finding"
  exit 0
fi
# The findings, without the counts of what the filters kept out.
grep -hv -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$' "${failed[@]}"
echo "== tidy: findings in ${#failed[@]} of ${#files[@]} sources; see .clang-tidy"
exit 1
