#!/usr/bin/env bash
# Runs every test program under valgrind's memcheck on a Debug build without sanitizers (the
# end-to-end tests too: the programs they start in pseudo-terminals run outside valgrind), then
# the real console once on a pseudo-terminal against the simulated tester: F9, then F11.
# Any memory error or definitely or indirectly lost block fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

# scripts/test.sh installs valgrind with the rest of what the tests need.
for tool in valgrind script; do
  command -v "$tool" >/dev/null || { echo "valgrind.sh needs $tool: run scripts/test.sh once" >&2; exit 1; }
done

dir=build/valgrind
echo "== build $dir"
cmake --preset valgrind >/dev/null
cmake --build --preset valgrind -j "${JOBS:-$(nproc)}"

work=$(mktemp -d "${TMPDIR:-/tmp}/vosklar-valgrind.XXXXXX")
trap 'rm -rf "$work"' EXIT
memcheck=(valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect
  --error-exitcode=1 --trace-children=no)

failed=()
for test in "$dir"/tests/test_*; do
  [ -x "$test" ] || continue
  name=$(basename "$test")
  start=$SECONDS
  # A process the tests fork (and that does not exec) reports into the same log: any of its
  # errors counts as well.
  if "${memcheck[@]}" --log-file="$work/$name.log" "$test" --gtest_brief=1 >"$work/$name.out" 2>&1 &&
    ! grep -q "ERROR SUMMARY: [1-9]" "$work/$name.log"
  then
    echo "== $name clean: $(grep -h "PASSED" "$work/$name.out"), $(grep -ho "suppressed: [0-9]* from [0-9]*" "$work/$name.log" | tail -1), $((SECONDS - start))s"
  else
    cat "$work/$name.out" "$work/$name.log"
    echo "== $name: errors or failed tests"
    failed+=("$name")
  fi
done

# The console itself: a 50-row terminal, the first screen, one measurement (F9) whose reply of
# 34 hex digits must come back, then F11.
status=0
{
  sleep 8
  printf '\033[20~'
  sleep 8
  printf '\033[23~'
  sleep 4
} | script -qfec "stty rows 50 cols 80; TERM=xterm-256color ${memcheck[*]} \
  --log-file=$work/vosklar.log $dir/vosklar --simulate" "$work/vosklar.screen" >/dev/null ||
  status=$?
if [ "$status" -eq 0 ] && grep -q "ERROR SUMMARY: 0 errors" "$work/vosklar.log" &&
  grep -aqE '[0-9A-F]{34}' "$work/vosklar.screen"; then
  echo "== vosklar --simulate clean: $(grep -o 'ERROR SUMMARY.*' "$work/vosklar.log")"
else
  cat "$work/vosklar.log"
  echo "== vosklar --simulate under valgrind: exit $status"
  failed+=(vosklar)
fi

if ((${#failed[@]})); then
  echo "== valgrind found errors in: ${failed[*]}"
  exit 1
fi
echo "== valgrind clean"
