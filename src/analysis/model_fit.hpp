#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "base/valve_law.hpp"

namespace vosklar {

// One measured point of a family: the voltages at the valve's electrodes and the currents its
// anode and screen drew there.
struct FitPoint {
  double anode_volts = 0;
  double screen_volts = 0;  // a triode's is unused
  double grid_volts = 0;
  double anode_ma = 0;
  double screen_ma = 0;  // a triode's is unused
};

// A valve law fitted to a family, or why there is none.
struct ModelFit {
  ValveLaw law;
  bool converged = false;
  // The root mean square of the misfit in percent of the largest current measured: the
  // anode's, and a pentode's screen's beside it.
  double anode_rms_percent = 0;
  double screen_rms_percent = 0;
  std::size_t points = 0;
  // A pentode measured at one screen voltage keeps the ex it started with: such a family
  // does not tell ex from the perveances.
  bool ex_held = false;
  std::string error;  // empty when the law was fitted
};

// Where a fit starts when the valve's type is unknown: a middling triode or output pentode,
// its perveances to be found from the currents measured.
ValveLaw generic_law(ValveKind kind);

// Fits the law of `start`'s kind to the points by Levenberg-Marquardt on the relative error of
// each current (a current near cut-off counts as much as one at full drive, down to 1 % of the
// largest), starting from `start`: mu, ex, kp, kvb and kg1, and for a pentode kg2 from the
// screen current (its ex only when the screen voltage varies). A family needs two curves (two
// grid voltages) at least.
ModelFit fit_valve_law(std::span<const FitPoint> points, const ValveLaw& start);

}  // namespace vosklar
