#include "analysis/model_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "profile/tester_profile.hpp"
#include "tester/valve_model.hpp"

namespace vosklar {
namespace {

struct Sweep {
  double anode_to = 300;
  double anode_step = 20;
  std::vector<double> grids;
  double screen = 0;
  double noise_percent = 0;
};

std::uint16_t code(double volts, double codes_per_volt) {
  return static_cast<std::uint16_t>(std::lround(std::fabs(volts) * codes_per_volt));
}

// The family the simulated tester measures, read back as the console reads its fields: the
// voltages at the pins, the cathode current from the finer range while it is within it, the
// anode's the cathode's less the screen's.
std::vector<FitPoint> measured_family(const ValveModel& valve, const Sweep& sweep) {
  ReadingNoise noise(sweep.noise_percent, 11);
  std::vector<FitPoint> points;
  const TesterProfile& profile = default_tester_profile();
  for (double grid : sweep.grids) {
    for (double anode = sweep.anode_step; anode <= sweep.anode_to + 1e-9;
         anode += sweep.anode_step) {
      const SupplyState state{{code(anode, 2.56), code(sweep.screen, 2.56), code(grid, 1024.0 / 35),
                               code(6.3, 1024.0 / 18)},
                              true,
                              true};
      const Readings r = measure(state, valve, &noise);
      std::array<double, reading_count> raw{};
      for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = r[i];
      FitPoint p;
      p.anode_volts = field_value(profile, Reading::anode2_v, r[1]);
      p.screen_volts = field_value(profile, Reading::screen2_v, r[3]);
      p.grid_volts = field_value(profile, Reading::negative_v, r[7]);
      const MeasuredCurrents currents = measured_currents(profile, raw);
      p.screen_ma = currents.screen_ma;
      p.anode_ma = currents.anode_ma;
      points.push_back(p);
    }
  }
  return points;
}

const ValveModel& model(std::string_view name) { return *find_valve_model(name); }

std::vector<FitPoint> joined(std::vector<FitPoint> a, const std::vector<FitPoint>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// How far the law a fit found lies from the one the points came from, parameter by parameter,
// in percent; kvb and kg2 only where the family tells them.
struct Tolerance {
  double mu, ex, kp, kvb, kg;
};

void expect_law_near(const ValveLaw& found, const ValveLaw& truth, const Tolerance& t,
                     const std::string& what) {
  const auto off = [](double a, double b) { return 100.0 * std::fabs(a / b - 1.0); };
  EXPECT_LE(off(found.mu, truth.mu), t.mu) << what << ": mu " << found.mu;
  EXPECT_LE(off(found.ex, truth.ex), t.ex) << what << ": ex " << found.ex;
  EXPECT_LE(off(found.kp, truth.kp), t.kp) << what << ": kp " << found.kp;
  EXPECT_LE(off(found.kvb, truth.kvb), t.kvb) << what << ": kvb " << found.kvb;
  EXPECT_LE(off(found.kg1, truth.kg1), t.kg) << what << ": kg1 " << found.kg1;
  if (truth.kind == ValveKind::pentode) {
    EXPECT_LE(off(found.kg2, truth.kg2), t.kg) << what << ": kg2 " << found.kg2;
  }
}

constexpr double untold = 1e9;  // a parameter the family does not tell

// From a generic start the fit finds the law of the simulated tester's valve again, through
// its readings' steps, within a few percent; with its readings scattered it stays near.
// A triode's kvb hardly shows above a few volts on the anode and is not held to anything; the
// perveance takes the most from the grid's readings in steps of 0.05 V (on a mu of 100, up to
// 2.4 V of anode a curve).
// A pentode tells its ex only across screen voltages: its family here has two.
TEST(ModelFit, FindsTheSimulatedValvesLawAgain) {
  struct Case {
    const char* what;
    const char* valve;
    std::vector<FitPoint> points;
    Tolerance tolerance;
    double most_rms_percent;
  };
  const auto el84_at = [](double screen, double noise) {
    return measured_family(model("EL84"), {300, 20, {-14, -11, -8}, screen, noise});
  };
  const Case cases[] = {
      {"12AX7, six curves",
       "12AX7",
       measured_family(model("12AX7"), {300, 20, {-3, -2.5, -2, -1.5, -1, -0.5}}),
       // Its soft cut-off (the kp that gives RCA's gm at -2 V) trades a little mu against kp.
       {4, 3, 3, untold, 8},
       0.5},
      // Up to 38 mA at 0 V on the grid: beyond the 5X range, read from the 1X.
      {"12AU7, seven curves",
       "12AU7",
       measured_family(model("12AU7"), {300, 20, {-12, -10, -8, -6, -4, -2, 0}}),
       {3, 3, 3, untold, 8},
       0.5},
      {"12AX7, two curves",
       "12AX7",
       measured_family(model("12AX7"), {300, 20, {-2, -1}}),
       {3, 3, 3, untold, 8},
       0.5},
      {"12AX7, 2 % noise",
       "12AX7",
       measured_family(model("12AX7"), {300, 20, {-3, -2.5, -2, -1.5, -1, -0.5}, 0, 2}),
       {5, 5, 5, untold, 10},
       3},
      {"EL84, two screen voltages",
       "EL84",
       joined(el84_at(250, 0), el84_at(150, 0)),
       {3, 3, 3, 3, 5},
       0.5},
      {"EL84, two screen voltages, 2 % noise",
       "EL84",
       joined(el84_at(250, 2), el84_at(150, 2)),
       {5, 5, 5, 5, 10},
       3},
  };
  for (const Case& c : cases) {
    const ValveLaw truth = model(c.valve).law;
    const ModelFit fit = fit_valve_law(c.points, generic_law(truth.kind));
    ASSERT_TRUE(fit.converged) << c.what << ": " << fit.error;
    EXPECT_FALSE(fit.ex_held) << c.what;
    expect_law_near(fit.law, truth, c.tolerance, c.what);
    EXPECT_LE(fit.anode_rms_percent, c.most_rms_percent) << c.what;
    EXPECT_LE(fit.screen_rms_percent, c.most_rms_percent) << c.what;
    EXPECT_EQ(fit.points, c.points.size()) << c.what;
  }
}

// At one screen voltage the family cannot tell ex from the perveances: ex stays where it
// started, the others follow from it, and the currents are met as well as before.
TEST(ModelFit, APentodeAtOneScreenVoltageKeepsItsStartingEx) {
  const ValveModel& v = model("6V6GT");
  const auto points = measured_family(v, {300, 20, {-25, -20, -15, -10}, 250});
  ValveLaw start = generic_law(ValveKind::pentode);
  const ModelFit generic = fit_valve_law(points, start);
  ASSERT_TRUE(generic.converged) << generic.error;
  EXPECT_TRUE(generic.ex_held);
  EXPECT_NEAR(generic.law.ex, start.ex, 1e-4);
  EXPECT_LE(generic.anode_rms_percent, 0.5);
  EXPECT_LE(generic.screen_rms_percent, 0.5);
  // Started from the valve's own ex, the rest is found again.
  start.ex = v.law.ex;
  const ModelFit known = fit_valve_law(points, start);
  ASSERT_TRUE(known.converged) << known.error;
  expect_law_near(known.law, v.law, {3, 0.01, 3, 5, 5}, "6V6GT from its own ex");
}

// A law that misses the family by more than 15 % rms of the largest current, the anode's or a
// pentode's screen's, is refused with the figure; up to 15 % it is taken. One curve of each
// family is made to lie, by more and more: the refusals must fall exactly where the worst
// misfit passes 15 %, with cases close on either side of it, for the anode's misfit and for
// the screen's alone (its anode current untouched).
TEST(ModelFit, RefusesALawThatMissesTheAnodeOrTheScreenByMoreThanFifteenPercent) {
  const auto el84_at = [](double screen) {
    return measured_family(model("EL84"), {300, 20, {-14, -11, -8}, screen});
  };
  const std::vector<FitPoint> pentode = joined(el84_at(250), el84_at(150));
  const std::vector<FitPoint> triode =
      measured_family(model("12AX7"), {300, 20, {-3, -2.5, -2, -1.5, -1, -0.5}});
  // Each family's curves are 15 points long: the EL84's second (-11 V at 250 V on the screen),
  // the 12AX7's fifth (-1 V).
  constexpr std::size_t curve_points = 15;
  struct Lie {
    const char* what;
    const std::vector<FitPoint>* family;
    std::size_t curve;
    double FitPoint::*current;
    std::vector<double> factors;
  };
  const Lie lies[] = {
      {"the EL84's screen current", &pentode, 1, &FitPoint::screen_ma, {2.5, 3.0, 3.5, 4.0, 5.0}},
      {"the 12AX7's anode current", &triode, 4, &FitPoint::anode_ma, {0.2, 0.3, 3.0, 4.0, 5.0}},
  };
  for (const Lie& lie : lies) {
    double closest_taken = 0;
    double closest_refused = 100;
    for (double factor : lie.factors) {
      const std::string what = std::string(lie.what) + " x" + std::to_string(factor);
      std::vector<FitPoint> points = *lie.family;
      for (std::size_t i = lie.curve * curve_points; i < (lie.curve + 1) * curve_points; ++i)
        points[i].*lie.current *= factor;
      const ModelFit fit = fit_valve_law(
          points,
          generic_law((*lie.family)[0].screen_ma > 0 ? ValveKind::pentode : ValveKind::triode));
      const double worst = std::max(fit.anode_rms_percent, fit.screen_rms_percent);
      if (worst > 15) {
        EXPECT_FALSE(fit.converged) << what << ": " << worst;
        char words[96];
        std::snprintf(words, sizeof words, "the law misses the family by %.1f %% rms", worst);
        EXPECT_NE(fit.error.find(words), std::string::npos) << what << ": " << fit.error;
        closest_refused = std::min(closest_refused, worst);
      } else {
        EXPECT_TRUE(fit.converged) << what << ": " << fit.error;
        closest_taken = std::max(closest_taken, worst);
      }
    }
    // The lies reach both sides of the level, near it: a level moved by a point or two, or a
    // current left out of the check, is caught.
    EXPECT_GT(closest_taken, 12) << lie.what;
    EXPECT_LT(closest_refused, 17) << lie.what;
  }
}

TEST(ModelFit, SaysWhyItCannotFitAFamily) {
  const ValveModel& triode = model("12AX7");
  const auto one_curve = measured_family(triode, {300, 20, {-2}});
  const auto family = measured_family(triode, {300, 20, {-2, -1}});
  // No valve's current falls as its anode voltage rises.
  std::vector<FitPoint> falling = family;
  for (std::size_t i = 0; i < falling.size(); ++i)
    falling[i].anode_ma = family[falling.size() - 1 - i].anode_ma;
  std::vector<FitPoint> dark = family;
  for (FitPoint& p : dark) p.anode_ma = 0;
  const struct {
    const char* what;
    std::vector<FitPoint> points;
    ValveKind kind;
    std::string error;
  } cases[] = {
      {"one curve", one_curve, ValveKind::triode,
       "one grid voltage only: a fit needs a family of two curves at least"},
      {"too few",
       {family.begin(), family.begin() + 5},
       ValveKind::triode,
       "5 points, a fit needs 6 at least"},
      {"no current", dark, ValveKind::triode, "no anode current measured"},
      {"a triode as a pentode", family, ValveKind::pentode,
       "no screen current measured, and a pentode's fit needs it"},
      {"falling", falling, ValveKind::triode, "the fit did not converge"},
  };
  for (const auto& c : cases) {
    const ModelFit fit = fit_valve_law(c.points, generic_law(c.kind));
    EXPECT_FALSE(fit.converged) << c.what;
    EXPECT_EQ(fit.error.substr(0, c.error.size()), c.error) << c.what;
  }
}

}  // namespace
}  // namespace vosklar
