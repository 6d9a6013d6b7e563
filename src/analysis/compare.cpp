#include "analysis/compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "log/point_index.hpp"
#include "plan/sweep_plan.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

double largest_current(const LogTable& log) {
  double largest = 0;
  for (const LogRecord& record : log.records)
    largest = std::max(largest, std::fabs(anode_ma(record)));
  return largest;
}

std::string where_text(const LogRecord& record) {
  std::string text;
  for (Supply supply : all_supplies) {
    if (!text.empty()) text += ", ";
    text += parameter_label(supply, record.setpoint_v[static_cast<std::size_t>(supply)]);
  }
  return text;
}

}  // namespace

Comparison compare_sweeps(const LogTable& a, const LogTable& b) {
  Comparison result;
  result.axes = choose_axes(a);
  const double floor_ma = cutoff_share * std::max(largest_current(a), largest_current(b));
  double sum = 0;
  std::size_t counted = 0;
  const PointIndex index_a = index_points(a);
  const PointIndex index_b = index_points(b);
  for (const LogRecord& in_a : a.records) {
    const LogRecord* in_b = find_point(index_b, in_a.codes);
    if (!in_b) {
      ++result.only_a;
      continue;
    }
    ++result.paired;
    const double current_a = anode_ma(in_a);
    const double current_b = anode_ma(*in_b);
    const double mean = (std::fabs(current_a) + std::fabs(current_b)) / 2;
    if (mean <= floor_ma) {
      ++result.near_cutoff;
      continue;
    }
    const double percent = 100.0 * std::fabs(current_a - current_b) / mean;
    sum += percent;
    ++counted;
    if (counted == 1 || percent > result.largest_percent) {
      result.largest_percent = percent;
      result.largest_at_a = in_a;
      result.largest_at_b = *in_b;
    }
  }
  for (const LogRecord& in_b : b.records)
    if (!find_point(index_a, in_b.codes)) ++result.only_b;
  result.mean_percent = counted ? sum / static_cast<double>(counted) : 0;
  return result;
}

std::string format_comparison(const Comparison& c, const LogTable& a, const LogTable& b) {
  char line[512];
  std::string text;
  text += points_text(c.paired) + " paired between " + a.file + " and " + b.file;
  if (c.only_a || c.only_b) {
    std::snprintf(line, sizeof line, " (%zu only in the first, %zu only in the second)", c.only_a,
                  c.only_b);
    text += line;
  }
  text += "\n";
  if (c.paired == c.near_cutoff) {
    text += "no paired point carries enough current to compare\n";
    return text;
  }
  std::snprintf(line, sizeof line,
                "largest difference of anode current: %.1f %% at %s (%.3f mA against %.3f mA)\n",
                c.largest_percent, where_text(c.largest_at_a).c_str(), anode_ma(c.largest_at_a),
                anode_ma(c.largest_at_b));
  text += line;
  std::snprintf(line, sizeof line, "mean difference of anode current: %.1f %%", c.mean_percent);
  text += line;
  if (c.near_cutoff) text += " (" + points_text(c.near_cutoff) + " near cut-off left out)";
  text += "\n";
  return text;
}

}  // namespace vosklar
