#include "analysis/model_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unsupported/Eigen/LevenbergMarquardt>
#include <unsupported/Eigen/NumericalDiff>
#include <vector>

namespace vosklar {

namespace {

// A current below this share of the largest counts its misfit against this share instead of
// itself: a reading at cut-off is mostly the converter's step.
constexpr double current_floor_share = 0.01;
// How hard the fit holds each parameter to where it started, in relative misfit per e-fold:
// enough to keep one the family does not tell (ex on a short family, a triode's kvb) near
// its start, far too little to pull one the family does tell.
constexpr double start_hold = 1e-3;
// A parameter held at its start: its misfit outweighs every point's.
constexpr double held = 1e3;
// A pentode's family tells its ex only when the screen voltage varies this much (the
// highest over the lowest); at one screen voltage ex trades against kg1 and kg2 unseen.
constexpr double screen_span_for_ex = 1.2;
// Grid voltages closer than this are one curve.
constexpr double same_grid_volts = 0.05;
// Further starts when the first leaves a poor fit: mu a half, twice, a quarter, four times.
constexpr std::array<double, 5> mu_starts{1.0, 0.5, 2.0, 0.25, 4.0};
constexpr int most_evaluations = 4000;
// A law that misses the family by more than this (rms, in percent of the largest current)
// has found no valve in it, wherever the solver stopped.
constexpr double most_rms_percent = 15.0;

// The parameters are fitted as their logarithms: each stays positive, and a step means the
// same for a mu of 100 as for a kvb of 20.
constexpr std::size_t triode_parameters = 5;   // mu, ex, kp, kvb, kg1
constexpr std::size_t pentode_parameters = 6;  // and kg2

std::size_t parameter_count(ValveKind kind) {
  return kind == ValveKind::pentode ? pentode_parameters : triode_parameters;
}

Eigen::VectorXd logs_of(const ValveLaw& law) {
  Eigen::VectorXd q(static_cast<Eigen::Index>(parameter_count(law.kind)));
  q(0) = std::log(law.mu);
  q(1) = std::log(law.ex);
  q(2) = std::log(law.kp);
  q(3) = std::log(law.kvb);
  q(4) = std::log(law.kg1);
  if (law.kind == ValveKind::pentode) q(5) = std::log(law.kg2);
  return q;
}

ValveLaw law_of_logs(ValveKind kind, const Eigen::VectorXd& q) {
  ValveLaw law;
  law.kind = kind;
  law.mu = std::exp(q(0));
  law.ex = std::exp(q(1));
  law.kp = std::exp(q(2));
  law.kvb = std::exp(q(3));
  law.kg1 = std::exp(q(4));
  if (kind == ValveKind::pentode) law.kg2 = std::exp(q(5));
  return law;
}

struct Family {
  std::span<const FitPoint> points;
  ValveKind kind;
  double anode_floor;
  double screen_floor;
  bool ex_held;
};

// The misfit of each current relative to itself, then the hold on each parameter's start.
struct Misfit : Eigen::DenseFunctor<double> {
  Misfit(const Family& family_, const Eigen::VectorXd& start_)
      : Eigen::DenseFunctor<double>(
            static_cast<int>(start_.size()),
            static_cast<int>(family_.points.size() * (family_.kind == ValveKind::pentode ? 2 : 1) +
                             start_.size())),
        family(family_), start(start_) {}

  int operator()(const InputType& q, ValueType& misfit) const {
    const ValveLaw law = law_of_logs(family.kind, q);
    Eigen::Index at = 0;
    for (const FitPoint& p : family.points) {
      const LawCurrents c = law_currents(law, p.anode_volts, p.screen_volts, p.grid_volts);
      misfit(at++) = (c.anode_ma - p.anode_ma) / std::max(p.anode_ma, family.anode_floor);
      if (family.kind == ValveKind::pentode)
        misfit(at++) = (c.screen_ma - p.screen_ma) / std::max(p.screen_ma, family.screen_floor);
    }
    for (Eigen::Index j = 0; j < q.size(); ++j)
      misfit(at++) = (j == 1 && family.ex_held ? held : start_hold) * (q(j) - start(j));
    // A law that overflows is no answer; a large misfit turns the solver back.
    for (Eigen::Index i = 0; i < misfit.size(); ++i)
      if (!std::isfinite(misfit(i))) misfit(i) = 1e6;
    return 0;
  }

  Family family;
  Eigen::VectorXd start;
};

// The perveances that best meet the currents with the other parameters held: each current
// is inversely proportional to its perveance, so the best one (in relative error) is the
// start's scaled by the geometric mean of model over measured.
ValveLaw with_perveances_met(ValveLaw law, const Family& family) {
  double anode_logs = 0;
  double screen_logs = 0;
  int anode_count = 0;
  int screen_count = 0;
  for (const FitPoint& p : family.points) {
    const LawCurrents c = law_currents(law, p.anode_volts, p.screen_volts, p.grid_volts);
    if (p.anode_ma > family.anode_floor && c.anode_ma > 0) {
      anode_logs += std::log(c.anode_ma / p.anode_ma);
      ++anode_count;
    }
    if (family.kind == ValveKind::pentode && p.screen_ma > family.screen_floor && c.screen_ma > 0) {
      screen_logs += std::log(c.screen_ma / p.screen_ma);
      ++screen_count;
    }
  }
  if (anode_count > 0) law.kg1 *= std::exp(anode_logs / anode_count);
  if (screen_count > 0) law.kg2 *= std::exp(screen_logs / screen_count);
  return law;
}

struct Attempt {
  ValveLaw law;
  bool converged = false;
  double cost = std::numeric_limits<double>::infinity();
};

bool is_converged(Eigen::LevenbergMarquardtSpace::Status status) {
  using namespace Eigen::LevenbergMarquardtSpace;
  switch (status) {
    case RelativeReductionTooSmall:
    case RelativeErrorTooSmall:
    case RelativeErrorAndReductionTooSmall:
    case CosinusTooSmall:
    case FtolTooSmall:
    case XtolTooSmall:
    case GtolTooSmall:
      return true;
    default:
      return false;
  }
}

Attempt attempt_from(const ValveLaw& start, const Family& family) {
  const Eigen::VectorXd q0 = logs_of(start);
  Eigen::VectorXd q = q0;
  Misfit misfit(family, q0);
  Eigen::NumericalDiff<Misfit, Eigen::Central> differentiated(misfit);
  Eigen::LevenbergMarquardt<Eigen::NumericalDiff<Misfit, Eigen::Central>> solver(differentiated);
  solver.setMaxfev(most_evaluations);
  const auto status = solver.minimize(q);
  Attempt attempt;
  attempt.law = law_of_logs(family.kind, q);
  attempt.converged = is_converged(status) && q.allFinite();
  Eigen::VectorXd residual(misfit.values());
  misfit(q, residual);
  attempt.cost = residual.squaredNorm();
  return attempt;
}

double rms_percent(std::span<const FitPoint> points, const ValveLaw& law, bool screen) {
  double squares = 0;
  double largest = 0;
  for (const FitPoint& p : points) {
    const LawCurrents c = law_currents(law, p.anode_volts, p.screen_volts, p.grid_volts);
    const double measured = screen ? p.screen_ma : p.anode_ma;
    const double misfit = (screen ? c.screen_ma : c.anode_ma) - measured;
    squares += misfit * misfit;
    largest = std::max(largest, measured);
  }
  if (points.empty() || largest <= 0) return 0;
  return 100.0 * std::sqrt(squares / static_cast<double>(points.size())) / largest;
}

std::size_t curve_count(std::span<const FitPoint> points) {
  std::vector<double> grids;
  for (const FitPoint& p : points)
    if (std::none_of(grids.begin(), grids.end(),
                     [&](double g) { return std::fabs(g - p.grid_volts) < same_grid_volts; }))
      grids.push_back(p.grid_volts);
  return grids.size();
}

}  // namespace

ValveLaw generic_law(ValveKind kind) {
  // Perveances of 1 are placeholders: the fit finds them from the currents first.
  if (kind == ValveKind::pentode) return {kind, 10.0, 1.35, 60.0, 20.0, 1.0, 1.0};
  return {kind, 30.0, 1.4, 300.0, 300.0, 1.0, 0.0};
}

ModelFit fit_valve_law(std::span<const FitPoint> points, const ValveLaw& start) {
  ModelFit fit;
  fit.points = points.size();
  fit.law = start;
  const std::size_t needed = parameter_count(start.kind) + 1;
  if (points.size() < needed) {
    fit.error = std::to_string(points.size()) + " points, a fit needs " + std::to_string(needed) +
                " at least";
    return fit;
  }
  if (curve_count(points) < 2) {
    fit.error = "one grid voltage only: a fit needs a family of two curves at least";
    return fit;
  }
  double largest_anode = 0;
  double largest_screen = 0;
  for (const FitPoint& p : points) {
    largest_anode = std::max(largest_anode, p.anode_ma);
    largest_screen = std::max(largest_screen, p.screen_ma);
  }
  if (largest_anode <= 0) {
    fit.error = "no anode current measured";
    return fit;
  }
  const bool pentode = start.kind == ValveKind::pentode;
  if (pentode && largest_screen <= 0) {
    fit.error = "no screen current measured, and a pentode's fit needs it";
    return fit;
  }
  double lowest_screen = std::numeric_limits<double>::infinity();
  double highest_screen = 0;
  for (const FitPoint& p : points) {
    lowest_screen = std::min(lowest_screen, p.screen_volts);
    highest_screen = std::max(highest_screen, p.screen_volts);
  }
  fit.ex_held = pentode && highest_screen < screen_span_for_ex * lowest_screen;
  const Family family{points, start.kind, current_floor_share * largest_anode,
                      current_floor_share * largest_screen, fit.ex_held};

  Attempt best;
  for (double factor : mu_starts) {
    ValveLaw from = start;
    from.mu *= factor;
    const Attempt attempt = attempt_from(with_perveances_met(from, family), family);
    if (attempt.converged && (!best.converged || attempt.cost < best.cost)) best = attempt;
    // A fit within a percent of every point is as good as the family allows.
    if (best.converged && std::sqrt(best.cost / static_cast<double>(points.size())) < 0.01) break;
  }
  fit.converged = best.converged;
  if (!best.converged) {
    fit.error = "the fit did not converge";
    return fit;
  }
  fit.law = best.law;
  fit.anode_rms_percent = rms_percent(points, fit.law, false);
  if (pentode) fit.screen_rms_percent = rms_percent(points, fit.law, true);
  const double worst = std::max(fit.anode_rms_percent, fit.screen_rms_percent);
  if (worst > most_rms_percent) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "the fit did not converge: the law misses the family by %.1f %% rms", worst);
    fit.error = text;
    fit.converged = false;
  }
  return fit;
}

}  // namespace vosklar
