#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite twice: a normal build with
# warnings as errors, and a build under the address and undefined-behaviour sanitizers; then
# every test program under valgrind's memcheck; last, every fuzzing target for 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh cmake ninja-build g++ pkg-config libgtest-dev libvterm-dev clang libclang-rt-14-dev valgrind libxml2-utils librsvg2-bin bash-completion dpkg-dev libeigen3-dev ngspice

jobs=${JOBS:-$(nproc)}
# A preset of CMakePresets.json: its build in build/<preset>, then its tests.
run_suite() {
  local preset=$1
  echo "== build build/$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== test build/$preset"
  ctest --preset "$preset" -j "$jobs"
}

run_suite release
run_suite sanitize
bash scripts/valgrind.sh
bash scripts/fuzz.sh 20
echo "== all suites passed"
