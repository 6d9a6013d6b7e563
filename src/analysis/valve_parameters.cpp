#include "analysis/valve_parameters.hpp"

#include <array>
#include <cmath>

namespace vosklar {

namespace {

using Row = std::array<double, 4>;  // three coefficients and the right-hand side

// Gaussian elimination with partial pivoting on the 3 x 3 normal equations; none when they
// are singular, which they are when the samples do not span a plane.
std::optional<std::array<double, 3>> solve(std::array<Row, 3> m) {
  double largest = 0;
  for (const Row& row : m)
    for (std::size_t c = 0; c < 3; ++c) largest = std::fmax(largest, std::fabs(row[c]));
  if (largest == 0) return std::nullopt;
  for (std::size_t col = 0; col < 3; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < 3; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    // Relative to the matrix: a spread of a millionth of the largest entry is no spread.
    if (std::fabs(m[pivot][col]) <= 1e-9 * largest) return std::nullopt;
    std::swap(m[col], m[pivot]);
    for (std::size_t r = 0; r < 3; ++r) {
      if (r == col) continue;
      const double factor = m[r][col] / m[col][col];
      for (std::size_t c = col; c < 4; ++c) m[r][c] -= factor * m[col][c];
    }
  }
  return std::array<double, 3>{m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
}

}  // namespace

std::optional<PlaneFit> fit_plane(std::span<const PointSample> samples, double anode_v,
                                  double grid_v, double PointSample::*current) {
  // The offsets from the point keep the equations well scaled: 250 V and -2 V apart from
  // their few volts of spread would lose the slopes in rounding.
  std::array<Row, 3> normal{};
  for (const PointSample& s : samples) {
    const std::array<double, 3> x{1.0, s.anode_v - anode_v, s.grid_v - grid_v};
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) normal[r][c] += x[r] * x[c];
      normal[r][3] += x[r] * (s.*current);
    }
  }
  const std::optional<std::array<double, 3>> beta = solve(normal);
  if (!beta) return std::nullopt;
  return PlaneFit{(*beta)[0], (*beta)[1], (*beta)[2]};
}

std::optional<ValveParameters> valve_parameters(std::span<const PointSample> samples,
                                                double anode_v, double grid_v) {
  const std::optional<PlaneFit> anode = fit_plane(samples, anode_v, grid_v, &PointSample::anode_ma);
  const std::optional<PlaneFit> screen =
      fit_plane(samples, anode_v, grid_v, &PointSample::screen_ma);
  if (!anode || !screen) return std::nullopt;
  ValveParameters p;
  p.anode_ma = anode->at_point;
  p.screen_ma = screen->at_point;
  p.gm_ma_per_v = anode->per_grid_v;
  p.samples = samples.size();
  // V / mA is kilohms. A pentode's anode hardly moves its current: a slope lost in the
  // readings' steps can come out flat or negative, and then there is no rp to give.
  if (anode->per_anode_v > 0) {
    p.rp_kohm = 1.0 / anode->per_anode_v;
    p.mu = p.gm_ma_per_v * *p.rp_kohm;
  }
  return p;
}

}  // namespace vosklar
