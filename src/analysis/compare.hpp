#pragma once
#include <cstddef>
#include <string>

#include "log/curves.hpp"
#include "log/log_format.hpp"

namespace vosklar {

// How far two valves measured over the same grid lie apart in anode current, by the profile.
struct Comparison {
  CurveAxes axes;
  std::size_t paired = 0;  // points both sweeps measured at the same four codes
  std::size_t only_a = 0;  // points of one sweep the other has not
  std::size_t only_b = 0;
  std::size_t near_cutoff = 0;  // paired, but too close to no current for a percentage
  double largest_percent = 0;
  double mean_percent = 0;
  LogRecord largest_at_a;  // where the difference is largest
  LogRecord largest_at_b;
};

// A current below this share of the largest one either sweep measured is at cut-off, where a
// percentage of almost nothing says nothing about the valves.
inline constexpr double cutoff_share = 0.01;

// Pairs the records by their four converter codes (the same grid, point for point) and takes
// the difference of each pair in percent of the two currents' mean.
Comparison compare_sweeps(const LogTable& a, const LogTable& b);

// The lines `vosklar --compare` prints.
std::string format_comparison(const Comparison& comparison, const LogTable& a, const LogTable& b);

}  // namespace vosklar
