#!/usr/bin/env bash
# Installs what the tests need, checks the C++ sources against .clang-format, then builds and
# runs the whole suite twice: a normal build with warnings as errors, its sources then checked by
# clang-tidy (.clang-tidy) through its compile database, and a build under the address and
# undefined-behaviour sanitizers; then every test program under valgrind's memcheck;
# the benchmarks built (not run), so that they never fall behind the code they measure; last,
# every fuzzing target for 20 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-packages.sh cmake ninja-build g++ pkg-config libgtest-dev libvterm-dev clang libclang-rt-14-dev valgrind libxml2-utils librsvg2-bin bash-completion dpkg-dev libeigen3-dev ngspice libbenchmark-dev libsqlite3-dev libpq-dev postgresql lintian clang-format clang-tidy

bash scripts/format.sh --check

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
echo "== clang-tidy over build/release's sources"
bash scripts/tidy.sh
run_suite sanitize
bash scripts/valgrind.sh
echo "== build build/bench (scripts/bench.sh runs them)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"
bash scripts/fuzz.sh 20
echo "== all suites passed"
