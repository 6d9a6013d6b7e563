#!/usr/bin/env bash
# Installs what the benchmarks need, builds them with the programs, and runs them all: the hot
# code under Google Benchmark, then the whole program in a pseudo-terminal, which ends with the
# table of figures beside their targets. `scripts/bench.sh --quick` takes fewer samples.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
[ "${1:-}" = "--quick" ] && quick=(--quick)

bash scripts/ensure-packages.sh cmake ninja-build g++ pkg-config libbenchmark-dev libvterm-dev strace

# RelWithDebInfo (-O2 -g) is the build the programs ship in.
dir=build/bench
echo "== build $dir (RelWithDebInfo)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(($(nproc) < 6 ? $(nproc) : 6))"

echo "== machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread\(s\) per core|CPU max MHz)' || true
echo "kernel: $(uname -r)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== hot paths"
if ((${#quick[@]})); then
  "$dir/bench/bench_hot_paths" --benchmark_min_time=0.05
else
  # Three repetitions; the median of each and its spread (coefficient of variation).
  "$dir/bench/bench_hot_paths" --benchmark_min_time=0.2 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true | grep -Ev '_(mean|stddev) '
fi

echo "== log pairing: --compare of two logs beside --plot of one"
"$dir/bench/bench_log_pairing" --benchmark_min_time=0.05

echo "== whole program"
"$dir/bench/bench_whole_program" "${quick[@]}"

echo "== sweep pace"
"$dir/bench/bench_sweep_pace" "${quick[@]}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
