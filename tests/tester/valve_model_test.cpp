#include "tester/valve_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/valve_names.hpp"

namespace vosklar {
namespace {

constexpr SupplyCodes start_codes{0x01FF, 0x018A, 0x0083, 0x0166};

SupplyState running(SupplyCodes codes) { return {codes, true, true}; }

const ValveModel& valve(std::string_view name) {
  const ValveModel* model = find_valve_model(name);
  if (model == nullptr) throw std::runtime_error("no model " + std::string(name));
  return *model;
}

TEST(ValveModel, ConvertersTurnCodesIntoVoltsUpToTheirFullRange) {
  const SupplyVolts v = supply_volts(start_codes);
  EXPECT_NEAR(v.anode, 199.6, 0.01);
  EXPECT_NEAR(v.screen, 153.9, 0.01);
  EXPECT_NEAR(v.grid, -4.48, 0.01);
  EXPECT_NEAR(v.filament, 6.29, 0.01);
  const SupplyVolts beyond = supply_volts({0xFFFF, 0x0401, 0x2000, 0x0500});
  EXPECT_DOUBLE_EQ(beyond.anode, 400.0);
  EXPECT_DOUBLE_EQ(beyond.screen, 400.0);
  EXPECT_DOUBLE_EQ(beyond.grid, -35.0);
  EXPECT_DOUBLE_EQ(beyond.filament, 18.0);
}

TEST(ValveTable, FindsEveryValveByAnyOfItsNamesInAnyCase) {
  for (std::string_view name : {"EL34", "6L6GC", "EL84", "6V6GT", "KT88", "6550", "12AX7", "12AT7",
                                "12AU7", "ECC88", "6SN7"}) {
    ASSERT_NE(find_valve_model(name), nullptr) << name;
    EXPECT_EQ(find_valve_model(name)->name, name);
  }
  EXPECT_EQ(&valve("el34"), &valve("EL34"));
  EXPECT_EQ(&valve("ecc83"), &valve("12AX7"));
  EXPECT_EQ(&valve("6dj8"), &valve("ECC88"));
  EXPECT_EQ(&valve("6bq5"), &valve("EL84"));
  for (std::string_view unknown : {"", "EL3", "EL344", "12AX7 ", "ECC8", "300B"})
    EXPECT_EQ(find_valve_model(unknown), nullptr) << unknown;
  EXPECT_EQ(default_valve_model().name, "EL84");

  // One number, one type: the table of names gives each number once, and every type it
  // names has a model.
  std::set<std::string> names;
  for (const ValveNames& v : valve_names()) {
    for (std::string_view name : v.same) {
      if (name.empty()) continue;
      EXPECT_TRUE(names.insert(std::string(name)).second) << "twice: " << name;
    }
    EXPECT_TRUE(names.insert(std::string(v.name)).second) << "twice: " << v.name;
    ASSERT_NE(find_valve_model(v.name), nullptr) << v.name;
    const std::string_view model = find_valve_model(v.name)->name;
    EXPECT_TRUE(model == v.type || model == v.name) << v.name << " on " << model;
  }
  // Another grade of the type is simulated by the type's model, unless its sheet is its own.
  EXPECT_EQ(&valve("6L6"), &valve("6L6GC"));
  EXPECT_EQ(&valve("6SN7GTB"), &valve("6SN7"));
  EXPECT_EQ(valve("5881").name, "5881");
}

// The fit holds: at its data sheet's operating point each valve draws what the data sheet
// says, the supplies' limit shaving off at most a few percent of the heaviest.
TEST(ValveTable, EveryValveMeetsItsTypicalOperatingPoint) {
  for (const ValveModel& v : valve_models()) {
    const OperatingPoint& p = v.typical;
    const ValveCurrents c =
        valve_currents(v, {p.anode_volts, p.screen_volts, p.grid_volts, v.heater_volts});
    EXPECT_NEAR(c.anode_ma, p.anode_ma, 0.03 * p.anode_ma) << v.name;
    EXPECT_NEAR(c.screen_ma, p.screen_ma, 0.03 * p.screen_ma + 1e-9) << v.name;
    EXPECT_DOUBLE_EQ(c.cathode_ma, c.anode_ma + c.screen_ma) << v.name;
  }
}

// A curve of one current over one swept voltage, in equal small steps.
std::vector<double> curve(double from, double to, double step,
                          const std::function<double(double)>& current) {
  std::vector<double> points;
  for (double x = from; x <= to + 1e-9; x += step) points.push_back(current(x));
  return points;
}

// Rises (or stays, where the valve is cut off) at every step, and bends gently: no step's
// rise differs from the one before by more than a tenth of the largest rise, so that a
// plot of it shows no corner. Where the supplies fold back (beyond the current they regulate)
// the curve bends into their limit within a few volts, as on a regulated supply; it still
// rises, and is judged for its bends below that.
void expect_rising_and_smooth(const std::vector<double>& points, const std::string& what) {
  double largest_rise = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    ASSERT_GE(points[i], points[i - 1]) << what << " step " << i;
    largest_rise = std::max(largest_rise, points[i] - points[i - 1]);
  }
  ASSERT_GT(largest_rise, 0) << what;
  for (std::size_t i = 2; i < points.size(); ++i) {
    if (points[i] > supply_regulated_ma) break;
    const double bend = (points[i] - points[i - 1]) - (points[i - 1] - points[i - 2]);
    ASSERT_LE(std::abs(bend), 0.1 * largest_rise) << what << " step " << i;
  }
}

double screen_volts_for(const ValveModel& v) {
  return v.law.kind == ValveKind::pentode ? v.typical.screen_volts : 0.0;
}

TEST(ValveCurves, CathodeCurrentRisesSmoothlyWithAnodeVoltage) {
  for (const ValveModel& v : valve_models()) {
    for (double grid : {0.0, v.typical.grid_volts, 1.5 * v.typical.grid_volts}) {
      expect_rising_and_smooth(
          curve(0, 400, 1,
                [&](double anode) {
                  return valve_currents(v, {anode, screen_volts_for(v), grid, 6.3}).cathode_ma;
                }),
          std::string(v.name) + " over Va at Vg " + std::to_string(grid));
    }
  }
}

TEST(ValveCurves, CathodeCurrentFallsSmoothlyAsTheGridGoesNegativeAndCutsOff) {
  for (const ValveModel& v : valve_models()) {
    const double anode = v.typical.anode_volts;
    const auto cathode = [&](double grid) {
      return valve_currents(v, {anode, screen_volts_for(v), grid, 6.3}).cathode_ma;
    };
    // Swept from the most negative grid up, so that the current rises.
    expect_rising_and_smooth(curve(-35, 0, 0.05, cathode), std::string(v.name) + " over Vg");
    // Cut off: at twice the grid voltage that cancels the pull of the anode (a triode) or
    // the screen (a pentode), next to nothing flows.
    const bool pentode = v.law.kind == ValveKind::pentode;
    const double pull_volts =
        std::min(pentode ? v.typical.screen_volts : v.typical.anode_volts, 17 * v.law.mu);
    const auto at_pull = [&](double grid) {
      return valve_currents(v, {pentode ? anode : pull_volts, pentode ? pull_volts : 0, grid, 6.3})
          .cathode_ma;
    };
    EXPECT_LT(at_pull(-2 * pull_volts / v.law.mu), 0.01 * at_pull(0)) << v.name;
  }
}

TEST(ValveCurves, PentodeAnodeCurrentIsNearlyFlatAboveTheKneeAndSetByGridAndScreen) {
  for (const ValveModel& v : valve_models()) {
    const OperatingPoint& p = v.typical;
    const auto anode_ma = [&](double anode, double screen, double grid) {
      return valve_currents(v, {anode, screen, grid, 6.3}).anode_ma;
    };
    const double rise =
        anode_ma(400, p.screen_volts, p.grid_volts) / anode_ma(150, p.screen_volts, p.grid_volts);
    if (v.law.kind == ValveKind::triode) {
      EXPECT_GT(rise, 2.0) << v.name;
      continue;
    }
    EXPECT_LT(rise, 1.15) << v.name;
    EXPECT_GT(rise, 1.0) << v.name;
    // Below the knee the anode takes only part of it, and the screen the more.
    EXPECT_LT(anode_ma(p.screen_volts / 20, p.screen_volts, p.grid_volts),
              0.7 * anode_ma(p.screen_volts, p.screen_volts, p.grid_volts))
        << v.name;
    EXPECT_GT(valve_currents(v, {10, p.screen_volts, p.grid_volts, 6.3}).screen_ma,
              valve_currents(v, {300, p.screen_volts, p.grid_volts, 6.3}).screen_ma)
        << v.name;
    // The screen sets the current above the knee.
    expect_rising_and_smooth(
        curve(100, 400, 1, [&](double screen) { return anode_ma(300, screen, p.grid_volts); }),
        std::string(v.name) + " over Vs");
  }
}

TEST(ValveCurves, TriodesTakeNoScreenCurrent) {
  const ValveCurrents c = valve_currents(valve("12AU7"), {250, 250, -8.5, 6.3});
  EXPECT_EQ(c.screen_ma, 0.0);
  EXPECT_EQ(c.cathode_ma, c.anode_ma);
}

TEST(ValveModel, AColdFilamentEmitsNothingAndACoolOneLess) {
  SupplyCodes codes = start_codes;
  codes.filament = 0;
  const ValveModel& el84 = default_valve_model();
  EXPECT_EQ(valve_currents(el84, supply_volts(codes)).cathode_ma, 0.0);
  SupplyCodes half = start_codes;
  half.filament = 0x00B3;
  EXPECT_LT(valve_currents(el84, supply_volts(half)).cathode_ma,
            valve_currents(el84, supply_volts(start_codes)).cathode_ma);
}

// The span of the simulated tester's sense converters, as its profile gives it.
constexpr int sense_full_scale = 8192;

// The two cathode ranges read one current; the 5X range, five times finer, holds at its
// full scale once the current is beyond it.
void expect_one_current_in_two_ranges(const Readings& r, const std::string& what) {
  if (5 * r[5] < sense_full_scale - 5) {
    EXPECT_NEAR(r[6], 5 * r[5], 3) << what;
  } else {
    EXPECT_GE(r[6], std::min(5 * r[5] - 3, int{sense_full_scale})) << what;
  }
}

// Every raw field within the four digits the console shows, and Anode_1 within the
// "###.#" of its scaled value (raw times 0.390625 below 999.95), for every valve and every
// setpoint the console accepts: codes 0 to 1023 for the anode and the screen (0 to 400 V),
// 0 to 1024 for the grid (0 to -35 V) and the filament (0 to 18 V).
TEST(TesterReadings, StayWithinTheConsolesFieldsForEverySetpointAndValve) {
  const std::vector<std::uint16_t> anode_codes{0, 1, 64, 255, 384, 511, 640, 768, 896, 1023};
  const std::vector<std::uint16_t> grid_codes{0, 1, 16, 64, 131, 256, 512, 768, 1023, 1024};
  const std::vector<std::uint16_t> filament_codes{0, 1, 179, 358, 512, 717, 1024};
  int measured = 0;
  for (const ValveModel& v : valve_models()) {
    for (std::uint16_t anode : anode_codes) {
      for (std::uint16_t screen : anode_codes) {
        for (std::uint16_t grid : grid_codes) {
          for (std::uint16_t filament : filament_codes) {
            for (const auto& [filament_on, high_voltage_on] :
                 {std::pair{true, true}, {true, false}, {false, true}}) {
              const SupplyState state{
                  {anode, screen, grid, filament}, filament_on, high_voltage_on};
              const Readings r = measure(state, v);
              ++measured;
              const std::string what = std::string(v.name) + " codes " + std::to_string(anode) +
                                       " " + std::to_string(screen) + " " + std::to_string(grid) +
                                       " " + std::to_string(filament);
              for (std::size_t f = 0; f < r.size(); ++f) {
                ASSERT_GE(r[f], -999) << what << " field " << f + 1;
                ASSERT_LE(r[f], 9999) << what << " field " << f + 1;
              }
              // Within their converters' span, too: none but the 5X range ever runs to
              // its full scale (where a reading would stop telling anything).
              for (std::size_t f = 1; f < r.size(); ++f) {
                if (f == 6) continue;
                ASSERT_LT(std::abs(r[f]), sense_full_scale) << what << " field " << f + 1;
              }
              ASSERT_GE(r[0], 0) << what;
              ASSERT_LE(r[0] * 0.390625, 999.9) << what;
              expect_one_current_in_two_ranges(r, what);
            }
          }
        }
      }
    }
  }
  EXPECT_GT(measured, 100'000);
}

// What each field means is what the profile the replies are made by says: the built-in one,
// which a console reads them by, and an owner's own, which a simulated tester then follows.
TEST(TesterReadings, MeanWhatTheProfileSaysInVoltsAndMilliamperes) {
  const ProfileReading own = read_tester_profile(
      "anode1_v 1\nanode2_v 0.5\nscreen1_v 0.5\nscreen2_v 0.5\nscreen_ma 0.01\n"
      "cathode1x_ma 0.1\ncathode5x_ma 0.01 full=2000\nnegative_v 0.01\n",
      "own.txt");
  ASSERT_EQ(own.error, "");
  const SupplyVolts set = supply_volts(start_codes);
  const ValveCurrents c = valve_currents(default_valve_model(), set);
  // An EL84 at 200 V with -4.5 V on its grid draws some tens of mA.
  EXPECT_GT(c.cathode_ma, 15);
  EXPECT_LT(c.cathode_ma, 40);
  for (const TesterProfile* profile : {&default_tester_profile(), &own.profile}) {
    SCOPED_TRACE(profile->origin);
    const Readings r = measure(running(start_codes), default_valve_model(), nullptr, *profile);
    const auto value = [&](Reading reading) {
      const double raw = r[static_cast<std::size_t>(reading)];
      return field_value(*profile, reading, raw);
    };
    const auto step = [&](Reading reading) {
      return std::fabs(profile->fields[static_cast<std::size_t>(reading)].per_step);
    };
    EXPECT_NEAR(value(Reading::anode1_v), set.anode, step(Reading::anode1_v));
    EXPECT_NEAR(value(Reading::screen1_v), set.screen, step(Reading::screen1_v));
    // The pins sit a little below their supplies while current flows.
    EXPECT_LT(value(Reading::anode2_v), set.anode);
    EXPECT_GT(value(Reading::anode2_v), set.anode - 1.0);
    EXPECT_LE(value(Reading::screen2_v), value(Reading::screen1_v));
    EXPECT_NEAR(value(Reading::screen_ma), c.screen_ma, step(Reading::screen_ma));
    EXPECT_NEAR(value(Reading::cathode1x_ma), c.cathode_ma, step(Reading::cathode1x_ma));
    EXPECT_NEAR(value(Reading::negative_v), set.grid, step(Reading::negative_v));
    std::array<double, reading_count> raw{};
    std::copy(r.begin(), r.end(), raw.begin());
    EXPECT_NEAR(measured_currents(*profile, raw).anode_ma, c.anode_ma,
                step(Reading::cathode1x_ma) + step(Reading::screen_ma));  // the coarser
  }
  // Beyond its own range the owner's 5X field holds: 20 mA at most.
  EXPECT_EQ(measure(running(start_codes), default_valve_model(), nullptr, own.profile)[6], 2000);
  EXPECT_NEAR(field_value(default_tester_profile(), Reading::cathode5x_ma,
                          measure(running(start_codes))[6]),
              c.cathode_ma, 5.0 / 1024);
}

TEST(TesterReadings, CutOffReadsNoCurrentAndFullDriveStaysBelowTheLimit) {
  SupplyCodes cut_off = start_codes;
  cut_off.grid = 0x0400;  // -35 V
  const Readings off = measure(running(cut_off));
  EXPECT_EQ(off[4], 0);
  EXPECT_EQ(off[5], 0);
  EXPECT_EQ(off[6], 0);
  // The biggest valve with everything at the top: the supplies' limit holds the current.
  const Readings full = measure(running({1023, 1023, 0, 1024}), valve("KT88"));
  EXPECT_GT(full[5] / 1024.0 * 25, 150.0);
  EXPECT_LE(full[5], std::lround(supply_current_limit_ma / 25 * 1024));
  EXPECT_EQ(full[6], sense_full_scale);
}

// A noisy tester scatters each current reading around the exact one by the percentage asked,
// both cathode ranges alike, and leaves the voltages it reads exact.
TEST(TesterReadings, NoiseScattersTheCurrentsByItsPercentageAndNotTheVoltages) {
  const SupplyState state = running(start_codes);
  const Readings exact = measure(state);
  for (double percent : {0.0, 2.0, 10.0}) {
    ReadingNoise noise(percent, 7);
    double sum = 0;
    double squares = 0;
    constexpr int count = 2000;
    for (int i = 0; i < count; ++i) {
      const Readings r = measure(state, default_valve_model(), &noise);
      for (std::size_t field : {0u, 1u, 2u, 3u, 7u}) ASSERT_EQ(r[field], exact[field]);
      EXPECT_NEAR(r[6], 5 * r[5], 3 + 0.002 * r[6]);
      const double share = static_cast<double>(r[6]) / exact[6] - 1.0;
      sum += share;
      squares += share * share;
    }
    const double mean = sum / count;
    const double spread = std::sqrt(squares / count - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.002 + percent / 100 * 0.1) << percent;
    EXPECT_NEAR(spread, percent / 100, 0.0005 + percent / 100 * 0.1) << percent;
  }
  // The same seed, the same scatter: a run can be repeated.
  ReadingNoise a(5, 3);
  ReadingNoise b(5, 3);
  EXPECT_EQ(measure(state, default_valve_model(), &a), measure(state, default_valve_model(), &b));
}

// A worn cathode gives its share of every current, so the valve's gm falls by the same share;
// the supplies' limit, far above these currents, does not blur it.
TEST(WornValve, DrawsItsShareOfEveryCurrentAtEveryVoltage) {
  for (const char* name : {"EL84", "12AX7"}) {
    const ValveModel& fresh = *find_valve_model(name);
    const OperatingPoint& p = fresh.typical;
    for (double percent : {100.0, 70.0, 40.0, 0.0}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(percent) + " %");
      const ValveModel worn = worn_valve(fresh, percent);
      for (double anode : {0.5 * p.anode_volts, p.anode_volts}) {
        const SupplyVolts volts{anode, p.screen_volts, p.grid_volts, fresh.heater_volts};
        const ValveCurrents a = valve_currents(fresh, volts);
        const ValveCurrents b = valve_currents(worn, volts);
        EXPECT_NEAR(b.anode_ma, a.anode_ma * percent / 100, 1e-3 * a.anode_ma);
        EXPECT_NEAR(b.screen_ma, a.screen_ma * percent / 100, 1e-3 * a.screen_ma + 1e-12);
      }
    }
  }
  // Out of its range it is a new cathode or a dead one, never more.
  const ValveModel& el84 = default_valve_model();
  EXPECT_EQ(worn_valve(el84, 150).emission, 1.0);
  EXPECT_EQ(worn_valve(el84, -5).emission, 0.0);
}

// A resistor in the valve's place: V/R in both cathode fields, V the anode pin's, nothing in the
// screen's, with the filament off too; the supplies' limit holds a small one; high voltage off
// draws nothing.
TEST(ResistorOnTheSocket, DrawsVOverRThroughBothCathodeFields) {
  const TesterProfile& p = default_tester_profile();
  const struct {
    std::uint16_t anode_code;
    double ohms;
  } cases[] = {{256, 10'000}, {1024, 10'000}, {26, 10'000}, {512, 2'200}, {1024, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.anode_code) + " " + std::to_string(c.ohms));
    const Readings r = measure({{c.anode_code, 300, 50, 0}, false, true}, default_valve_model(),
                               nullptr, p, c.ohms);
    const double pin = field_value(p, Reading::anode2_v, r[1]);
    const double ma = field_value(p, Reading::cathode1x_ma, r[5]);
    if (c.ohms >= 1000) {
      EXPECT_NEAR(field_value(p, Reading::anode1_v, r[0]), c.anode_code / 2.56, 0.2);
      EXPECT_NEAR(ma, pin / c.ohms * 1000, 0.025);  // one step of the 1X field
      if (!beyond_range(p, Reading::cathode5x_ma, r[6])) {
        EXPECT_NEAR(field_value(p, Reading::cathode5x_ma, r[6]), pin / c.ohms * 1000, 0.005);
      }
    } else {
      EXPECT_LE(ma, supply_current_limit_ma + 0.025);  // within a step of the limit
      EXPECT_GT(ma, 0.9 * supply_current_limit_ma);
    }
    EXPECT_EQ(r[4], 0);
  }
  const Readings off =
      measure({{512, 0, 0, 0}, true, false}, default_valve_model(), nullptr, p, 10'000.0);
  EXPECT_EQ(off[5], 0);
  EXPECT_EQ(off[1], 0);
}

// A field error: every current field that much high, every field three steps up.
TEST(FieldError, PutsCurrentFieldsHighAndEveryFieldThreeStepsUp) {
  const SupplyState state = running(start_codes);
  const Readings exact = measure(state);
  const TesterProfile erred = erred_profile(default_tester_profile(), 3.0);
  const Readings off = measure(state, default_valve_model(), nullptr, erred);
  for (std::size_t j : {0u, 1u, 2u, 3u, 7u}) EXPECT_EQ(off[j], exact[j] + 3) << j;
  for (std::size_t j : {4u, 5u, 6u}) {
    SCOPED_TRACE(j);
    EXPECT_NEAR(off[j] - 3, exact[j] * 1.03, 1.0);
    EXPECT_GT(off[j] - 3, exact[j]);
  }
}

}  // namespace
}  // namespace vosklar

namespace vosklar {
namespace {

// At the tester's setting of the rated heater and above it, a cathode gives what it gave before
// its heater mattered more (every figure the valves meet their sheets with stays); 10 % below
// it a new cathode loses a few percent, a worn one several times that, and a cold one nothing.
TEST(HeaterEmission, TheRatedHeaterKeepsItsFiguresAndALowOneTellsWearApart) {
  const double rated_as_set = 358 * 18.0 / 1024;  // 6.3 V through the filament converter
  for (const double emission : {1.0, 0.8, 0.5}) {
    SCOPED_TRACE(emission);
    EXPECT_EQ(heater_emission(rated_as_set, 6.3, emission), rated_as_set / 6.3 * emission);
    EXPECT_EQ(heater_emission(12.6, 6.3, emission), emission);
    EXPECT_EQ(heater_emission(0, 6.3, emission), 0.0);
  }
  const auto drop = [&](double emission) {
    return 1 - heater_emission(0.9 * rated_as_set, 6.3, emission) /
                   heater_emission(rated_as_set, 6.3, emission);
  };
  EXPECT_GT(drop(1.0), 0.02);
  EXPECT_LT(drop(1.0), 0.06);
  EXPECT_GT(drop(0.7), 3 * drop(1.0));
}

}  // namespace
}  // namespace vosklar
