// --compare of two long logs beside --plot of one: both read the same files, so the difference
// is the pairing of the points by their four codes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/files.hpp"
#include "base/wire.hpp"
#include "plot/plot_files.hpp"
#include "setpoints/setpoints.hpp"
#include "support/sweep_logs.hpp"

namespace vosklar {
namespace {

// A log of `anode_codes` x `grid_codes` points of a 12AX7-like triode, in the order a sweep
// writes them; `shift` changes the currents a little, so that the two logs differ.
std::string long_log(long anode_codes, long grid_codes, double shift) {
  std::string log = std::string(testing::current_header) + "\n";
  char line[512];
  long point = 0;
  for (long g = 0; g < grid_codes; ++g) {
    for (long a = 0; a < anode_codes; ++a) {
      const double anode_v = code_volts(Supply::anode, static_cast<double>(a));
      const double grid_v = code_volts(Supply::grid, static_cast<double>(g));
      const double drive = grid_v + anode_v / 100.0;
      const double ma = drive > 0 ? 3.4 * shift * drive * std::sqrt(drive) : 0.0;
      const long raw_1x = std::lround(ma / 25 * 1024);
      const long raw_5x = std::min(std::lround(ma / 5 * 1024), 8192L);
      std::snprintf(line, sizeof line,
                    "2026-12-31T09:00:00.000+00:00,02,%ld,%.2f,0,%.2f,6.3,%ld,0,%ld,358,%ld,0,0,0,"
                    "0,%ld,%ld,0,%.6f,0,0,0,0,%.6f,%.6f,0\n",
                    ++point, anode_v, grid_v, a, g, a, raw_1x, raw_5x, a * anode_volts_per_step,
                    raw_1x * field_units_per_step, raw_5x * field_units_per_step);
      log += line;
    }
  }
  return log;
}

struct LogFiles {
  std::string a = "/tmp/vosklar-bench-a.csv";
  std::string b = "/tmp/vosklar-bench-b.csv";
  std::string svg = "/tmp/vosklar-bench.svg";
  explicit LogFiles(long points) {
    // 400 anode codes a curve, as many curves as make up the points.
    const long grids = points / 400;
    write_whole_file(a, long_log(400, grids, 1.0));
    write_whole_file(b, long_log(400, grids, 1.02));
  }
  ~LogFiles() {
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    ::unlink(svg.c_str());
  }
};

void plot_one_log(benchmark::State& state) {
  const LogFiles files(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(plot_log_file(files.a, files.svg, "12AX7", default_tester_profile()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void compare_two_logs(benchmark::State& state) {
  const LogFiles files(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        compare_log_files(files.a, files.b, "", "12AX7", default_tester_profile()).text);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(plot_one_log)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(compare_two_logs)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vosklar

BENCHMARK_MAIN();
