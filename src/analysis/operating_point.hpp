#pragma once
#include <optional>
#include <string>
#include <vector>

#include "analysis/valve_parameters.hpp"
#include "log/log_format.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

// The quick test's small sweep around the operating point `at`, all of it on the side where the
// valve draws less: the point itself, then the anode lowered in eight steps of 2.5 % at the
// point's grid, then the bias deepened at the point's anode: in eight steps to
// `grid_reach_v` volts beyond the point where it is given, else in four steps of 3 % of itself
// (never less than 0.05 V a step); points beyond a supply's bounds are left out. No point sees
// more voltage than the point, nor draws more current: the point is the test's hottest, and
// within the valve's limits when it is. The longer the grid's arm, the less a reading's scatter
// moves gm; the fit's law takes the curves' bend out of the slopes.
std::vector<Setpoints> test_points(const Setpoints& at,
                                   std::optional<double> grid_reach_v = std::nullopt);

// How far the quick test deepens the bias of a valve whose data sheet gives Ia and gm at the
// point: about a third of the way to where the space-charge law, Ia ~ (Vg + Va/mu)^1.4, foretells
// its cut-off, 1.4 Ia / gm volts beyond the point. Its current falls there to about half the
// point's, still well clear of the bend near cut-off, and every valve's arm moves its current
// by that same share, a 12AX7's 0.37 V as a KT88's 6 V.
double grid_reach_of(double sheet_anode_ma, double sheet_gm_ma_per_v);

// What a log holds around the operating point: the point itself, and the records that share its
// screen and filament and either its grid (the anode's arm, within a quarter of its anode voltage)
// or its anode (the grid's arm, within a quarter of its bias or 0.5 V).
struct PointSamples {
  std::vector<PointSample> samples;
  std::string missing;  // why there is no fit to be had: empty when there is
};
PointSamples samples_around(const LogTable& log, const Setpoints& at);

}  // namespace vosklar
