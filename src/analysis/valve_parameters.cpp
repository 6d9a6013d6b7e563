#include "analysis/valve_parameters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vosklar {

namespace {

// The space-charge law's power where the samples cannot tell it: a valve's lies at 1.3 to 1.5.
constexpr double space_charge_power = 1.4;
// The ± given: two standard errors, within which about 95 % of repeated tests fall.
constexpr double coverage = 2;

// The point's current, its two slopes and the two curvatures along the axes.
constexpr std::size_t most_terms = 5;
using Row = std::array<double, most_terms + 1>;  // the coefficients and the right-hand side

// Gaussian elimination with partial pivoting on the n x n normal equations; none when they
// are singular, which they are when the samples do not determine every term.
std::optional<std::array<double, most_terms>> solve(std::array<Row, most_terms> m, std::size_t n) {
  double largest = 0;
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c) largest = std::fmax(largest, std::fabs(m[r][c]));
  if (largest == 0) return std::nullopt;
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    // Relative to the matrix: a spread of a millionth of the largest entry is no spread.
    if (std::fabs(m[pivot][col]) <= 1e-9 * largest) return std::nullopt;
    std::swap(m[col], m[pivot]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const double factor = m[r][col] / m[col][col];
      for (std::size_t c = col; c <= n; ++c) m[r][c] -= factor * m[col][c];
    }
  }
  std::array<double, most_terms> beta{};
  for (std::size_t r = 0; r < n; ++r) beta[r] = m[r][n] / m[r][r];
  return beta;
}

// The terms of a fit and the standard error of each, from the samples' scatter about it.
struct Terms {
  std::array<double, most_terms> beta{};
  std::array<double, most_terms> error{};
};

// Least squares over the first n terms of 1, dVa, dVg, dVa², dVg².
std::optional<Terms> fit_terms(std::span<const PointSample> samples, double anode_v, double grid_v,
                               double PointSample::*current, std::size_t n) {
  // The offsets from the point, each axis in units of its widest offset, keep the equations
  // well scaled: 250 V and -2 V apart from their few volts of spread would lose the slopes in
  // rounding, and an anode's 25 V squared would drown a grid's 0.4 V squared.
  double anode_unit = 0;
  double grid_unit = 0;
  for (const PointSample& s : samples) {
    anode_unit = std::fmax(anode_unit, std::fabs(s.anode_v - anode_v));
    grid_unit = std::fmax(grid_unit, std::fabs(s.grid_v - grid_v));
  }
  if (anode_unit == 0 || grid_unit == 0) return std::nullopt;
  const auto terms_of = [&](const PointSample& s) {
    const double da = (s.anode_v - anode_v) / anode_unit;
    const double dg = (s.grid_v - grid_v) / grid_unit;
    return std::array<double, most_terms>{1.0, da, dg, da * da, dg * dg};
  };
  std::array<Row, most_terms> normal{};
  for (const PointSample& s : samples) {
    const std::array<double, most_terms> x = terms_of(s);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) normal[r][c] += x[r] * x[c];
      normal[r][n] += x[r] * (s.*current);
    }
  }
  const std::optional<std::array<double, most_terms>> beta = solve(normal, n);
  if (!beta) return std::nullopt;
  Terms terms{*beta, {}};
  // The scatter about the fit, over the samples it leaves free, and each term's share of it:
  // the diagonal of the inverse of the normal equations.
  if (samples.size() > n) {
    double squares = 0;
    for (const PointSample& s : samples) {
      const std::array<double, most_terms> x = terms_of(s);
      double fitted = 0;
      for (std::size_t k = 0; k < n; ++k) fitted += terms.beta[k] * x[k];
      squares += (s.*current - fitted) * (s.*current - fitted);
    }
    const double variance = squares / static_cast<double>(samples.size() - n);
    for (std::size_t k = 0; k < n; ++k) {
      std::array<Row, most_terms> unit = normal;
      for (std::size_t r = 0; r < n; ++r) unit[r][n] = r == k ? 1.0 : 0.0;
      if (const std::optional<std::array<double, most_terms>> column = solve(unit, n))
        terms.error[k] = std::sqrt(std::fmax((*column)[k], 0.0) * variance);
    }
  }
  const std::array<double, most_terms> scale{1.0, anode_unit, grid_unit, anode_unit * anode_unit,
                                             grid_unit * grid_unit};
  for (std::size_t k = 0; k < n; ++k) {
    terms.beta[k] /= scale[k];
    terms.error[k] /= scale[k];
  }
  return terms;
}

// Whether the samples hold at least three voltages on each axis: only then is a curvature
// along it told apart from its slope.
bool bends_are_determined(std::span<const PointSample> samples) {
  const auto distinct = [&](double PointSample::*volts) {
    std::vector<double> seen;
    for (const PointSample& s : samples)
      if (std::find(seen.begin(), seen.end(), s.*volts) == seen.end()) seen.push_back(s.*volts);
    return seen.size();
  };
  return distinct(&PointSample::anode_v) >= 3 && distinct(&PointSample::grid_v) >= 3;
}

// How far from the least misfit a law's power may be and still describe the samples: its
// squares may grow by this many times their scatter (two standard errors, squared).
constexpr double power_reach = 4.0;
// The powers tried: from a plain plane (1) to the steep tail near cut-off (4).
constexpr double least_power = 1.0;
constexpr double most_power = 4.0;
constexpr double power_step = 0.05;

// Ia^(1/power) fitted as a plane in the voltages with the anode's bend, the figures at the
// point given back in milliamperes; `squares` the misfit of the currents themselves. None when
// the law's drive at the point is not positive (a current that is nought or nearly).
struct LawFit {
  PlaneFit plane;
  double squares = 0;
};
std::optional<LawFit> fit_law_at(std::span<const PointSample> samples, double anode_v,
                                 double grid_v, double PointSample::*current, double power,
                                 std::size_t n) {
  std::vector<PointSample> drive(samples.begin(), samples.end());
  for (PointSample& s : drive) s.*current = std::pow(std::fmax(s.*current, 0.0), 1.0 / power);
  const std::optional<Terms> terms = fit_terms(drive, anode_v, grid_v, current, n);
  if (!terms || terms->beta[0] <= 0) return std::nullopt;
  const std::array<double, most_terms>& b = terms->beta;
  LawFit fit;
  for (const PointSample& s : samples) {
    const double da = s.anode_v - anode_v;
    const double dg = s.grid_v - grid_v;
    const double y = b[0] + b[1] * da + b[2] * dg + (n > 3 ? b[3] * da * da : 0.0);
    const double miss = std::pow(std::fmax(y, 0.0), power) - s.*current;
    fit.squares += miss * miss;
  }
  // dIa = power * y^(power - 1) * dy at the point.
  const double per_drive = power * std::pow(b[0], power - 1);
  const std::array<double, most_terms>& e = terms->error;
  fit.plane = {std::pow(b[0], power),
               per_drive * b[1],
               per_drive * b[2],
               coverage * per_drive * e[0],
               coverage * per_drive * e[1],
               coverage * per_drive * e[2]};
  return fit;
}

// The widest a figure reaches over the fits: its value's ± from the best, or more.
void widen(double best, double value, double off_by, double& reach) {
  reach = std::fmax(reach, std::fabs(value - best) + off_by);
}

}  // namespace

std::optional<PlaneFit> fit_plane(std::span<const PointSample> samples, double anode_v,
                                  double grid_v, double PointSample::*current) {
  // The test measures on one side of the point only, where the valve draws less: a plane
  // through such arms has the slopes of their middles, a few percent off the point's on curves
  // that bend as a valve's do. The bends fitted beside the slopes take that out.
  std::optional<Terms> terms;
  if (bends_are_determined(samples))
    terms = fit_terms(samples, anode_v, grid_v, current, most_terms);
  if (!terms) terms = fit_terms(samples, anode_v, grid_v, current, 3);
  if (!terms) return std::nullopt;
  const std::array<double, most_terms>& e = terms->error;
  return PlaneFit{terms->beta[0],  terms->beta[1],  terms->beta[2],
                  coverage * e[0], coverage * e[1], coverage * e[2]};
}

std::optional<PlaneFit> fit_law_plane(std::span<const PointSample> samples, double anode_v,
                                      double grid_v, double PointSample::*current) {
  // The anode's bend where its arm shows one; the grid's comes with the power.
  const std::size_t n = bends_are_determined(samples) ? 4 : 3;
  // The samples a power leaves free: without any, the power is not told by them.
  if (samples.size() <= n + 1) {
    const std::optional<LawFit> fit =
        fit_law_at(samples, anode_v, grid_v, current, space_charge_power, n);
    if (!fit) return fit_plane(samples, anode_v, grid_v, current);
    return fit->plane;
  }
  std::vector<LawFit> fits;
  std::size_t best = 0;
  for (double power = least_power; power <= most_power + power_step / 2; power += power_step) {
    const std::optional<LawFit> fit = fit_law_at(samples, anode_v, grid_v, current, power, n);
    if (!fit) continue;
    fits.push_back(*fit);
    if (fit->squares < fits[best].squares) best = fits.size() - 1;
  }
  // A current nought at the point (a triode's screen) has no law to follow.
  if (fits.empty()) return fit_plane(samples, anode_v, grid_v, current);
  // Every power the samples cannot tell from the best one widens the figures' ± by what it
  // gives: the power is fitted too, and its own uncertainty is the figures'. A power's misfit
  // above the best's uses up that much of the room, the rest of it its own ±: together the
  // figures that miss the samples by no more than two standard errors more than the best.
  const double room =
      fits[best].squares * power_reach / static_cast<double>(samples.size() - n - 1);
  PlaneFit plane = fits[best].plane;
  for (const LawFit& fit : fits) {
    const double used = room > 0 ? (fit.squares - fits[best].squares) / room : 0.0;
    if (used > 1) continue;
    const double left = std::sqrt(1 - used);
    widen(fits[best].plane.at_point, fit.plane.at_point, left * fit.plane.at_point_off_by,
          plane.at_point_off_by);
    widen(fits[best].plane.per_anode_v, fit.plane.per_anode_v, left * fit.plane.per_anode_v_off_by,
          plane.per_anode_v_off_by);
    widen(fits[best].plane.per_grid_v, fit.plane.per_grid_v, left * fit.plane.per_grid_v_off_by,
          plane.per_grid_v_off_by);
  }
  return plane;
}

std::optional<ValveParameters> valve_parameters(std::span<const PointSample> samples,
                                                double anode_v, double grid_v) {
  const std::optional<PlaneFit> anode =
      fit_law_plane(samples, anode_v, grid_v, &PointSample::anode_ma);
  const std::optional<PlaneFit> screen =
      fit_law_plane(samples, anode_v, grid_v, &PointSample::screen_ma);
  if (!anode || !screen) return std::nullopt;
  ValveParameters p;
  p.anode_ma = anode->at_point;
  p.screen_ma = screen->at_point;
  p.gm_ma_per_v = anode->per_grid_v;
  ValveParameters::Uncertainty& u = p.uncertainty;
  u.anode_ma = anode->at_point_off_by;
  u.screen_ma = screen->at_point_off_by;
  u.gm_ma_per_v = anode->per_grid_v_off_by;
  // A pentode's anode current is the cathode's less the screen's, whose field is coarse: its
  // steps, a few along the grid's arm, would make most of the slope. Above the knee the grid
  // moves both by one share, so the anode's gm is the cathode's (read finely) times the
  // anode's share of it at the point.
  if (p.screen_ma > 0) {
    std::vector<PointSample> cathode(samples.begin(), samples.end());
    for (PointSample& s : cathode) s.anode_ma += s.screen_ma;
    const std::optional<PlaneFit> whole =
        fit_law_plane(cathode, anode_v, grid_v, &PointSample::anode_ma);
    if (whole && whole->at_point > 0) {
      const double share = anode->at_point / whole->at_point;
      p.gm_ma_per_v = whole->per_grid_v * share;
      u.gm_ma_per_v = whole->per_grid_v_off_by * share;
    }
  }
  p.samples = samples.size();
  // V / mA is kilohms. A pentode's anode hardly moves its current: a slope lost in the
  // readings' steps can come out flat or negative, and then there is no rp to give.
  if (anode->per_anode_v > 0) {
    p.rp_kohm = 1.0 / anode->per_anode_v;
    p.mu = p.gm_ma_per_v * *p.rp_kohm;
    // rp is the slope's inverse: its share of error is the slope's; mu's adds gm's.
    const double slope_share = anode->per_anode_v_off_by / anode->per_anode_v;
    u.rp_kohm = *p.rp_kohm * slope_share;
    const double gm_share = p.gm_ma_per_v != 0 ? u.gm_ma_per_v / std::fabs(p.gm_ma_per_v) : 0;
    u.mu = std::fabs(*p.mu) * std::hypot(slope_share, gm_share);
  }
  return p;
}

}  // namespace vosklar
