#include "analysis/operating_point.hpp"

#include <algorithm>
#include <cmath>

#include "log/curves.hpp"
#include "log/point_index.hpp"

namespace vosklar {

namespace {

constexpr double anode_step_share = 0.025;
constexpr double grid_step_share = 0.03;
constexpr float least_grid_step_v = 0.05f;
// The anode's arm is the longer: a pentode's current hardly moves with its anode, and its rp
// wants a wide span of readings to stand out of their steps.
constexpr int anode_steps = 8;
constexpr int grid_steps = 4;
// A grid's arm of a known reach: as many points as the anode's.
constexpr int reaching_grid_steps = 8;
constexpr double space_charge_power = 1.4;
constexpr double grid_reach_share_of_cut_off = 0.35;
// How far from the point a log's records still describe it.
constexpr double anode_reach_share = 0.25;
constexpr double grid_reach_share = 0.25;
constexpr double least_grid_reach_v = 0.5;

PointCodes codes_of(const Setpoints& at) {
  PointCodes codes{};
  for (Supply supply : all_supplies)
    codes[static_cast<std::size_t>(supply)] =
        std::lround(converter_code(supply, setpoint(at, supply).value));
  return codes;
}

bool within(const SupplySetpoint& s, float value) { return value >= s.lower && value <= s.upper; }

}  // namespace

std::vector<Setpoints> test_points(const Setpoints& at, std::optional<double> grid_reach_v) {
  std::vector<Setpoints> points{at};
  // Each step lowers the anode or deepens the bias (the grid's setpoint is negative), so that
  // no point of the test draws more than the point itself, nor sees more voltage.
  const auto arm = [&](Supply supply, float step, int steps) {
    for (int k = -1; k >= -steps; --k) {
      Setpoints point = at;
      SupplySetpoint& s = setpoint(point, supply);
      // To the hundredth of a volt, as an operator would type it: -7.74 V, not -7.7380004.
      s.value =
          static_cast<float>(std::round((s.value + static_cast<float>(k) * step) * 100.0) / 100.0);
      if (within(s, s.value)) points.push_back(point);
    }
  };
  arm(Supply::anode, static_cast<float>(anode_step_share) * setpoint(at, Supply::anode).value,
      anode_steps);
  if (grid_reach_v && *grid_reach_v > 0) {
    arm(Supply::grid,
        std::max(least_grid_step_v, static_cast<float>(*grid_reach_v / reaching_grid_steps)),
        reaching_grid_steps);
  } else {
    arm(Supply::grid,
        std::max(least_grid_step_v,
                 static_cast<float>(grid_step_share) * std::fabs(setpoint(at, Supply::grid).value)),
        grid_steps);
  }
  return points;
}

double grid_reach_of(double sheet_anode_ma, double sheet_gm_ma_per_v) {
  return grid_reach_share_of_cut_off * space_charge_power * sheet_anode_ma / sheet_gm_ma_per_v;
}

PointSamples samples_around(const LogTable& log, const Setpoints& at) {
  PointSamples result;
  const PointCodes point = codes_of(at);
  if (!find_point(index_points(log), point)) {
    result.missing = "no measurement at the operating point";
    return result;
  }
  const auto s = [](Supply supply) { return static_cast<std::size_t>(supply); };
  const double anode_v = setpoint(at, Supply::anode).value;
  const double grid_v = setpoint(at, Supply::grid).value;
  const double anode_reach = anode_reach_share * anode_v;
  const double grid_reach = std::max(least_grid_reach_v, grid_reach_share * std::fabs(grid_v));
  bool anode_arm = false;
  bool grid_arm = false;
  for (const LogRecord& record : log.records) {
    const PointCodes& codes = record.codes;
    if (codes[s(Supply::screen)] != point[s(Supply::screen)] ||
        codes[s(Supply::filament)] != point[s(Supply::filament)])
      continue;
    const PointSample sample{
        code_volts(Supply::anode, static_cast<double>(codes[s(Supply::anode)])),
        code_volts(Supply::grid, static_cast<double>(codes[s(Supply::grid)])), anode_ma(record),
        screen_ma(record)};
    const bool same_grid = codes[s(Supply::grid)] == point[s(Supply::grid)];
    const bool same_anode = codes[s(Supply::anode)] == point[s(Supply::anode)];
    if (same_grid && same_anode) {
      result.samples.push_back(sample);
    } else if (same_grid && std::fabs(sample.anode_v - anode_v) <= anode_reach) {
      result.samples.push_back(sample);
      anode_arm = true;
    } else if (same_anode && std::fabs(sample.grid_v - grid_v) <= grid_reach) {
      result.samples.push_back(sample);
      grid_arm = true;
    }
  }
  if (!anode_arm)
    result.missing = "no measurement at the operating point's grid with the anode moved";
  else if (!grid_arm)
    result.missing = "no measurement at the operating point's anode with the grid moved";
  return result;
}

}  // namespace vosklar
