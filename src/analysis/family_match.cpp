#include "analysis/family_match.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "analysis/fit_family.hpp"
#include "base/text.hpp"
#include "setpoints/number_reader.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

namespace {

constexpr std::size_t least_curve_points = 3;
constexpr std::size_t anode_samples = 25;
constexpr std::size_t grid_samples = 9;
// A current below this share of the largest is at cut-off: the grid voltage that gives it is
// barely told by the readings.
constexpr double cutoff_share = 0.01;

// The curve's current at the anode voltage, linear between its points; none outside them.
std::optional<double> curve_at(const FamilyCurve& curve, double anode_v) {
  const std::vector<double>& x = curve.anode_v;
  if (x.empty() || anode_v < x.front() || anode_v > x.back()) return std::nullopt;
  const auto above = std::lower_bound(x.begin(), x.end(), anode_v);
  const auto i = static_cast<std::size_t>(above - x.begin());
  if (x[i] == anode_v || i == 0) return curve.anode_ma[i];
  const double share = (anode_v - x[i - 1]) / (x[i] - x[i - 1]);
  return curve.anode_ma[i - 1] + share * (curve.anode_ma[i] - curve.anode_ma[i - 1]);
}

// The family's current at the two voltages, linear between the curves on either side of the
// grid voltage; none where they do not both reach the anode voltage.
std::optional<double> family_at(const ValveFamily& family, double anode_v, double grid_v) {
  const std::vector<FamilyCurve>& c = family.curves;
  if (c.empty() || grid_v < c.front().grid_v - 1e-9 || grid_v > c.back().grid_v + 1e-9)
    return std::nullopt;
  std::size_t hi = 0;
  while (hi + 1 < c.size() && c[hi].grid_v < grid_v - 1e-9) ++hi;
  if (std::fabs(c[hi].grid_v - grid_v) <= 1e-9) return curve_at(c[hi], anode_v);
  const FamilyCurve& lower = c[hi - 1];
  const FamilyCurve& upper = c[hi];
  const std::optional<double> a = curve_at(lower, anode_v);
  const std::optional<double> b = curve_at(upper, anode_v);
  if (!a || !b) return std::nullopt;
  const double share = (grid_v - lower.grid_v) / (upper.grid_v - lower.grid_v);
  return *a + share * (*b - *a);
}

// The grid voltage within [from, to] at which the family draws `current` at the anode voltage:
// the current rises with the grid, so halving the interval finds it; none when it lies beyond
// what the family draws there.
std::optional<double> grid_for(const ValveFamily& family, double anode_v, double current,
                               double from, double to) {
  const std::optional<double> low = family_at(family, anode_v, from);
  const std::optional<double> high = family_at(family, anode_v, to);
  if (!low || !high || current < *low || current > *high) return std::nullopt;
  for (int i = 0; i < 50; ++i) {
    const double middle = (from + to) / 2;
    const std::optional<double> at = family_at(family, anode_v, middle);
    if (!at) return std::nullopt;
    (*at < current ? from : to) = middle;
  }
  return (from + to) / 2;
}

double lowest_anode(const ValveFamily& f) {
  double lowest = HUGE_VAL;
  for (const FamilyCurve& c : f.curves) lowest = std::min(lowest, c.anode_v.front());
  return lowest;
}
double highest_anode(const ValveFamily& f) {
  double highest = -HUGE_VAL;
  for (const FamilyCurve& c : f.curves) highest = std::max(highest, c.anode_v.back());
  return highest;
}

double sample(double from, double to, std::size_t i, std::size_t count) {
  return count < 2 ? from : from + (to - from) * static_cast<double>(i) / double(count - 1);
}

}  // namespace

ValveFamily family_of(const LogTable& log) {
  ValveFamily family;
  const LogTable points = sweep_points_of(log);
  const auto screen = static_cast<std::size_t>(Supply::screen);
  const auto grid = static_cast<std::size_t>(Supply::grid);
  std::map<long, FamilyCurve> by_grid;  // by the grid's code
  for (const LogRecord& record : points.records) {
    if (record.codes[screen] != points.records.front().codes[screen]) {
      family.missing = "its family holds more than one screen voltage";
      return family;
    }
    const FitPoint p = fit_point_of(record);
    FamilyCurve& curve = by_grid[static_cast<long>(record.codes[grid])];
    curve.grid_v = p.grid_volts;
    curve.anode_v.push_back(p.anode_volts);
    curve.anode_ma.push_back(p.anode_ma);
  }
  for (auto& entry : by_grid) {
    const FamilyCurve& curve = entry.second;  // a name a lambda can take (unlike a binding)
    if (curve.anode_v.size() < least_curve_points) continue;
    // In rising order of the anode's voltage, one point a voltage.
    std::vector<std::size_t> order(curve.anode_v.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return curve.anode_v[a] < curve.anode_v[b];
    });
    FamilyCurve sorted{curve.grid_v, {}, {}};
    for (std::size_t i : order) {
      if (!sorted.anode_v.empty() && sorted.anode_v.back() == curve.anode_v[i]) continue;
      sorted.anode_v.push_back(curve.anode_v[i]);
      sorted.anode_ma.push_back(curve.anode_ma[i]);
    }
    if (sorted.anode_v.size() >= least_curve_points) family.curves.push_back(std::move(sorted));
  }
  std::sort(family.curves.begin(), family.curves.end(),
            [](const FamilyCurve& a, const FamilyCurve& b) { return a.grid_v < b.grid_v; });
  if (family.curves.size() < 2) {
    family.curves.clear();
    family.missing = "no family: fewer than two curves of three points or more (a test's log)";
  }
  return family;
}

std::string read_family_region(std::string_view text, FamilyRegion& region) {
  std::string form =
      "a region is anode=LO:HI,grid=LO:HI (either alone), not " + printable(std::string(text));
  if (text.empty()) return form;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const std::size_t equals = part.find('=');
    const std::size_t colon = part.find(':');
    if (equals == std::string_view::npos || colon == std::string_view::npos || colon < equals)
      return form;
    const std::string_view name = part.substr(0, equals);
    const NumberReading from = read_number_text(part.substr(equals + 1, colon - equals - 1));
    const NumberReading to = read_number_text(part.substr(colon + 1));
    if (from.refusal != NumberRefusal::none || to.refusal != NumberRefusal::none ||
        !(from.value < to.value))
      return form;
    if (name == "anode" && !region.anode_from) {
      region.anode_from = from.value;
      region.anode_to = to.value;
    } else if (name == "grid" && !region.grid_from) {
      region.grid_from = from.value;
      region.grid_to = to.value;
    } else {
      return form;
    }
  }
  return {};
}

FamilyDistance family_distance(const ValveFamily& a, const ValveFamily& b, FamilyMeasure measure,
                               const FamilyRegion& region) {
  FamilyDistance d;
  if (a.curves.empty() || b.curves.empty()) return d;
  d.grid_from = std::max(a.curves.front().grid_v, b.curves.front().grid_v);
  d.grid_to = std::min(a.curves.back().grid_v, b.curves.back().grid_v);
  d.anode_from = std::max(lowest_anode(a), lowest_anode(b));
  d.anode_to = std::min(highest_anode(a), highest_anode(b));
  if (region.grid_from) d.grid_from = std::max(d.grid_from, *region.grid_from);
  if (region.grid_to) d.grid_to = std::min(d.grid_to, *region.grid_to);
  if (region.anode_from) d.anode_from = std::max(d.anode_from, *region.anode_from);
  if (region.anode_to) d.anode_to = std::min(d.anode_to, *region.anode_to);
  if (d.grid_from > d.grid_to + 1e-9 || d.anode_from >= d.anode_to) return d;
  const std::size_t grids = d.grid_to - d.grid_from > 1e-9 ? grid_samples : 1;

  // The points both families cover, and the largest current there: the percentage's scale,
  // and what counts as cut-off.
  struct Sample {
    double anode_v, grid_v, in_a, in_b;
  };
  std::vector<Sample> samples;
  double largest = 0;
  for (std::size_t g = 0; g < grids; ++g) {
    const double grid_v = sample(d.grid_from, d.grid_to, g, grids);
    for (std::size_t i = 0; i < anode_samples; ++i) {
      const double anode_v = sample(d.anode_from, d.anode_to, i, anode_samples);
      const std::optional<double> in_a = family_at(a, anode_v, grid_v);
      const std::optional<double> in_b = family_at(b, anode_v, grid_v);
      if (!in_a || !in_b) continue;
      samples.push_back({anode_v, grid_v, *in_a, *in_b});
      largest = std::max({largest, std::fabs(*in_a), std::fabs(*in_b)});
    }
  }
  double squares = 0;
  double bias = 0;
  for (const Sample& s : samples) {
    if (measure == FamilyMeasure::current) {
      squares += (s.in_a - s.in_b) * (s.in_a - s.in_b);
      ++d.points;
      continue;
    }
    // Each family's current asked of the other: the grid voltage the other needs for it.
    for (const auto& [current, other] : {std::pair{s.in_a, &b}, std::pair{s.in_b, &a}}) {
      if (current <= cutoff_share * largest) continue;
      const std::optional<double> needed =
          grid_for(*other, s.anode_v, current, d.grid_from, d.grid_to);
      if (!needed) continue;
      squares += (*needed - s.grid_v) * (*needed - s.grid_v);
      bias += std::fabs(s.grid_v);
      ++d.points;
    }
  }
  if (d.points == 0 || largest <= 0) {
    d.points = 0;
    return d;
  }
  d.rms = std::sqrt(squares / static_cast<double>(d.points));
  const double scale =
      measure == FamilyMeasure::current ? largest : bias / static_cast<double>(d.points);
  d.rms_percent = scale > 0 ? 100.0 * d.rms / scale : 0;
  return d;
}

FamilyMatching match_families(const std::vector<std::vector<std::optional<double>>>& distance,
                              std::size_t group_size, double tolerance_percent) {
  FamilyMatching matching;
  const std::size_t n = distance.size();
  std::vector<bool> taken(n, false);
  const auto within = [&](std::size_t i, std::size_t j) {
    return distance[i][j] && *distance[i][j] <= tolerance_percent;
  };
  // Every pair within the tolerance, the closest first.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (within(i, j)) pairs.emplace_back(i, j);
  std::stable_sort(pairs.begin(), pairs.end(), [&](const auto& p, const auto& q) {
    return *distance[p.first][p.second] < *distance[q.first][q.second];
  });
  for (const auto& [i, j] : pairs) {
    if (taken[i] || taken[j]) continue;
    FamilyGroup group{{i, j}, *distance[i][j]};
    // Grown by the valve whose farthest distance to the members is least, while within.
    while (group.members.size() < group_size) {
      std::optional<std::size_t> best;
      double best_worst = 0;
      for (std::size_t k = 0; k < n; ++k) {
        if (taken[k] ||
            std::find(group.members.begin(), group.members.end(), k) != group.members.end())
          continue;
        double worst = 0;
        bool fits = true;
        for (std::size_t m : group.members) {
          fits = fits && within(m, k);
          if (fits) worst = std::max(worst, *distance[m][k]);
        }
        if (fits && (!best || worst < best_worst)) {
          best = k;
          best_worst = worst;
        }
      }
      if (!best) break;
      group.members.push_back(*best);
      group.worst_percent = std::max(group.worst_percent, best_worst);
    }
    if (group.members.size() < group_size) continue;
    std::sort(group.members.begin(), group.members.end());
    for (std::size_t m : group.members) taken[m] = true;
    matching.groups.push_back(std::move(group));
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!taken[i]) matching.unmatched.push_back(i);
  return matching;
}

}  // namespace vosklar
