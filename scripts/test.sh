#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite twice: a normal build with
# warnings as errors, and a build under the address and undefined-behaviour sanitizers; then
# every test program under valgrind's memcheck; last, every fuzzing target for 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh cmake ninja-build g++ pkg-config libgtest-dev libvterm-dev clang libclang-rt-14-dev valgrind libxml2-utils librsvg2-bin

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  echo "== build $dir ($*)"
  cmake -S . -B "$dir" -G Ninja -DVOSKLAR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DVOSKLAR_SANITIZE=ON
bash scripts/valgrind.sh
bash scripts/fuzz.sh 20
echo "== all suites passed"
