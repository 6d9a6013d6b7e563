// The shipped valve list against the simulated tester's models of the same valves: a preset's
// own sweep covers what a designer draws on, within the valve's maximum anode dissipation as the
// sweep keeps it, the console reckoning it from the readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "analysis/operating_point.hpp"
#include "analysis/verdict.hpp"
#include "app/sweep_setup.hpp"
#include "console/console.hpp"
#include "control/program.hpp"
#include "control/sweep_run.hpp"
#include "link/serial_channel.hpp"
#include "log/curves.hpp"
#include "plan/sweep_plan.hpp"
#include "support/fakes.hpp"
#include "support/model_log.hpp"
#include "tester/simulated_port.hpp"
#include "tester/valve_model.hpp"

namespace vosklar {
namespace {

// A valve's own sweep covers the designer's region: it holds the operating point (the very
// codes the valve's setpoints give), reaches toward 0 V on the grid, and as the sweep runs it
// (a curve ends at its first point over the anode's dissipation or the screen's) the curve at
// the operating
// grid gets to the operating anode voltage and the curve nearest 0 V has points of its own.
TEST(ValvePresets, EveryOwnSweepHoldsTheOperatingPointAndReachesTowardZero) {
  const ValveFiles files = load_valve_files(shipped_valve_file(), "");
  ASSERT_EQ(files.error, "");
  int checked = 0;
  for (const ValvePreset& valve : files.valves) {
    // The simulated tester has every shipped valve, under the list's own number for it.
    const ValveModel* model = find_valve_model(valve.name);
    ASSERT_NE(model, nullptr) << valve.name;
    if (valve.sweep.empty() || !valve.max_watts) continue;
    SCOPED_TRACE(valve.name + " sweep=" + valve.sweep);
    Setpoints start = built_in_setpoints();
    for (std::size_t s = 0; s < 4; ++s) start[s].value = valve.volts[s];
    const SweepPlanReading plan = parse_sweep_plan(valve.sweep);
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(plan.plan.axes.size(), 2u);
    const SweepAxis& anode = plan.plan.axes[0];
    const SweepAxis& grid = plan.plan.axes[1];
    ASSERT_EQ(anode.supply, Supply::anode);
    ASSERT_EQ(grid.supply, Supply::grid);
    const auto holds = [](const SweepAxis& axis, float value) {
      return std::any_of(axis.values.begin(), axis.values.end(), [&](float v) {
        return converter_code(axis.supply, v) == converter_code(axis.supply, value);
      });
    };
    EXPECT_TRUE(holds(anode, valve.volts[0]));
    EXPECT_TRUE(holds(grid, valve.volts[2]));
    const float step = std::fabs(grid.values[1] - grid.values[0]);
    EXPECT_GE(grid.values.back(), -step * 1.01f);
    EXPECT_LE(grid.values.front(), 1.5f * valve.volts[2]);
    for (float g : grid.values) {
      Setpoints point = start;
      setpoint(point, Supply::grid).value = g;
      float reached = 0;
      bool screen_ended = false;
      for (float a : anode.values) {
        setpoint(point, Supply::anode).value = a;
        reached = a;
        const LogRecord measured = testing::measured_at(point, *model);
        if (anode_watts(measured) > *valve.max_watts) break;
        screen_ended =
            valve.limits.screen_watts && screen_watts(measured) > *valve.limits.screen_watts;
        if (screen_ended) break;
      }
      // A power pentode's screen near 0 V on the grid is over its rating at the curve's low
      // anode voltages, where it takes most of the current: that curve ends at its first point.
      if (g == grid.values.back() && !(screen_ended && reached == anode.values[0])) {
        EXPECT_GE(reached, anode.values[2]) << "grid " << g;
      }
      if (converter_code(Supply::grid, g) == converter_code(Supply::grid, valve.volts[2])) {
        EXPECT_GE(reached, valve.volts[0]) << "grid " << g;
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

// A shipped pentode's own sweep as the console runs it on the simulated tester: the screen,
// which takes most of the current at a low anode voltage, ends a curve at its first point over
// its rating as the anode's limit does, and the operating point is still measured. With
// --over-limits the screen is not held to its rating.
TEST(ValvePresets, APentodesOwnSweepEndsACurveAtItsScreensRating) {
  const ValveFiles files = load_valve_files(shipped_valve_file(), "");
  ASSERT_EQ(files.error, "");
  const auto setup = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"vosklar", "--sweep", "valve", "--warm-up", "1"});
    const ParsedOptions<ConsoleOptions> parsed = parse_console_options(args);
    EXPECT_EQ(parsed.error, "");
    return setup_run(parsed.options, files.valves);
  };
  EXPECT_FALSE(setup({"--valve", "EL84", "--over-limits"}).sweep->screen_watts);
  for (const char* name : {"EL84", "6V6GT"}) {
    SCOPED_TRACE(name);
    const ValvePreset* valve = find_valve(files.valves, name);
    ASSERT_TRUE(valve && valve->limits.screen_watts);
    const RunSetup run = setup({"--valve", name});
    ASSERT_EQ(run.error, "");
    ASSERT_TRUE(run.sweep);
    testing::FakeIo io;
    SimulatedPort port(io, TesterBehaviour::normal, *find_valve_model(name));
    Console console = testing::cleared_console();
    SerialChannel channel = make_channel(port, io);
    Program program{io, console, channel};
    open(channel);
    SweepResult result;
    run_sweep(program, *run.sweep, result);
    ASSERT_EQ(result.end, SweepEnd::completed);
    // Each curve (a grid code) measured up to its first point over the rating, none after it.
    std::set<long> ended;
    bool operating_point = false;
    const auto grid = static_cast<std::size_t>(Supply::grid);
    for (const LogRecord& r : result.table.records) {
      EXPECT_FALSE(ended.contains(r.codes[grid]))
          << "anode " << r.setpoint_v[0] << " V, grid " << r.setpoint_v[grid] << " V";
      if (screen_watts(r) > *valve->limits.screen_watts) ended.insert(r.codes[grid]);
      operating_point =
          operating_point ||
          (static_cast<double>(r.codes[0]) == converter_code(Supply::anode, valve->volts[0]) &&
           static_cast<double>(r.codes[grid]) == converter_code(Supply::grid, valve->volts[2]));
    }
    EXPECT_TRUE(operating_point);
    EXPECT_GT(result.skipped_screen, 0u);
    const std::string said = " W on the screen, over " + volts_text(*valve->limits.screen_watts) +
                             " W; the rest of its curve skipped";
    EXPECT_TRUE(std::any_of(io.statuses.begin(), io.statuses.end(),
                            [&](const std::string& line) { return line.ends_with(said); }));
    EXPECT_NE(result.summary.find(" over " + volts_text(*valve->limits.screen_watts) +
                                  " W on the screen"),
              std::string::npos)
        << result.summary;
  }
}

// The points of the valve's --test as the program sets them up, with its own readings a point.
std::vector<Setpoints> quick_test_points(const ValveList& valves, const std::string& name,
                                         const std::vector<std::string>& more = {}) {
  std::vector<std::string> line{"vosklar", "--valve", name, "--test"};
  line.insert(line.end(), more.begin(), more.end());
  const ParsedOptions<ConsoleOptions> parsed = parse_console_options(line);
  EXPECT_EQ(parsed.error, "");
  const RunSetup setup = setup_run(parsed.options, valves);
  EXPECT_EQ(setup.error, "");
  return setup.test ? setup.test->sweep.points : std::vector<Setpoints>{};
}

// The data sheet's figures against the simulated tester's models: a new valve is good, a worn
// one weak and then bad, each found so by the test's own small sweep and fit.
TEST(ValvePresets, ANewValveIsGoodAndAWornOneWeakOrBad) {
  const ValveFiles files = load_valve_files(shipped_valve_file(), "");
  ASSERT_EQ(files.error, "");
  int checked = 0;
  for (const ValvePreset& valve : files.valves) {
    const ValveModel* model = find_valve_model(valve.name);
    if (!model || !valve.sheet.anode_ma || !valve.sheet.gm_ma_per_v) continue;
    Setpoints at = built_in_setpoints();
    for (std::size_t s = 0; s < 4; ++s) at[s].value = valve.volts[s];
    for (const auto& [emission, verdict] :
         {std::pair{100.0, Verdict::good}, {70.0, Verdict::weak}, {50.0, Verdict::bad}}) {
      SCOPED_TRACE(valve.name + " at " + std::to_string(emission) + " % emission");
      const LogTable log = testing::measured_log(test_points(at), worn_valve(*model, emission));
      const PointSamples around = samples_around(log, at);
      ASSERT_EQ(around.missing, "");
      const std::optional<ValveParameters> p =
          valve_parameters(around.samples, at[0].value, at[2].value);
      ASSERT_TRUE(p);
      const ValveTest test = judge_valve(*p, valve.sheet, at[1].value > 0, {}, valve.name);
      EXPECT_EQ(verdict_name(test.verdict), verdict_name(verdict)) << format_valve_test(test, {});
    }
    ++checked;
  }
  // Every shipped valve has its figures, and the simulated tester a model of each.
  EXPECT_EQ(checked, static_cast<int>(files.valves.size()));
}

// A new valve meets its own sheet: at the sheet's point the test's own small sweep and fit find
// the simulated valve's Ia and gm (and Ig2, where the sheet gives it) within a tenth of the
// sheet's figures, every shipped valve under every number the list gives it.
TEST(ValvePresets, ANewValveMeetsItsSheetsFiguresAtItsPoint) {
  const ValveFiles files = load_valve_files(shipped_valve_file(), "");
  ASSERT_EQ(files.error, "");
  for (const ValvePreset& valve : files.valves) {
    SCOPED_TRACE(valve.name);
    const ValveModel* model = find_valve_model(valve.name);
    ASSERT_NE(model, nullptr);
    Setpoints at = built_in_setpoints();
    for (std::size_t s = 0; s < 4; ++s) at[s].value = valve.volts[s];
    const LogTable log = testing::measured_log(quick_test_points(files.valves, valve.name), *model);
    const PointSamples around = samples_around(log, at);
    ASSERT_EQ(around.missing, "");
    const std::optional<ValveParameters> p =
        valve_parameters(around.samples, at[0].value, at[2].value);
    ASSERT_TRUE(p);
    const SheetFigures& sheet = valve.sheet;
    const std::pair<const char*, std::pair<double, std::optional<float>>> figures[] = {
        {"Ia", {p->anode_ma, sheet.anode_ma}},
        {"gm", {p->gm_ma_per_v, sheet.gm_ma_per_v}},
        {"Ig2", {p->screen_ma, sheet.screen_ma}},
    };
    for (const auto& [name, figure] : figures) {
      const auto& [measured, on_sheet] = figure;
      if (!on_sheet) continue;
      EXPECT_NEAR(measured / *on_sheet, 1.0, 0.10)
          << name << " " << measured << " against " << *on_sheet;
    }
  }
}

// A tester whose current readings scatter by 2 % (milder than many real benches): the test at
// its own number of readings finds a new valve good, or at worst asks for it to be tested
// again, never weak or bad; a worn one it never finds good. Each seed draws the scatter of
// another run.
TEST(ValvePresets, ScatteredReadingsNeverCallANewValveWeakNorAWornOneGood) {
  const ValveFiles files = load_valve_files(shipped_valve_file(), "");
  ASSERT_EQ(files.error, "");
  struct Case {
    const char* valve;
    double emission;
    std::vector<Verdict> may_be;
  };
  const std::vector<Verdict> new_valve{Verdict::good, Verdict::retest};
  const std::vector<Verdict> worn{Verdict::weak, Verdict::bad, Verdict::retest};
  const Case cases[] = {
      {"KT88", 100, new_valve},  {"6550", 100, new_valve},  {"EL84", 100, new_valve},
      {"6L6GC", 100, new_valve}, {"12AX7", 100, new_valve}, {"KT88", 72, worn},
      {"EL84", 72, worn},        {"6L6GC", 50, worn},       {"12AX7", 72, worn},
  };
  constexpr std::uint32_t seeds = 12;
  for (const Case& c : cases) {
    const ValvePreset* valve = find_valve(files.valves, c.valve);
    ASSERT_NE(valve, nullptr);
    const ValveModel* model = find_valve_model(valve->name);
    ASSERT_NE(model, nullptr);
    const std::vector<Setpoints> points = quick_test_points(files.valves, c.valve);
    ASSERT_FALSE(points.empty());
    const Setpoints& at = points.front();
    int good = 0;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE(std::string(c.valve) + " at " + std::to_string(c.emission) +
                   " % emission, seed " + std::to_string(seed));
      ReadingNoise noise(2, seed);
      const LogTable log =
          testing::measured_log(points, worn_valve(*model, c.emission), "model.csv", &noise);
      const PointSamples around = samples_around(log, at);
      ASSERT_EQ(around.missing, "");
      const std::optional<ValveParameters> p =
          valve_parameters(around.samples, at[0].value, at[2].value);
      ASSERT_TRUE(p);
      const ValveTest test = judge_valve(*p, valve->sheet, at[1].value > 0, {}, valve->name);
      EXPECT_NE(std::find(c.may_be.begin(), c.may_be.end(), test.verdict), c.may_be.end())
          << format_valve_test(test, {});
      good += test.verdict == Verdict::good;
    }
    // Harmless, not merely safe: most tests of a new valve end in a verdict.
    if (c.emission == 100) {
      EXPECT_GE(good, static_cast<int>(seeds) * 3 / 4) << c.valve;
    }
  }
}

// Every shipped valve's test at its data sheet's point runs without --over-limits; what the
// sheet foretells it draws beside the point, where a test the operator moves off it would
// run, comes near what the simulated valve draws there.
TEST(ValvePresets, TheTestAtTheSheetsPointIsWithinTheLimitsAndForetoldNearTheValve) {
  const ValveFiles files = load_valve_files(shipped_valve_file(), "");
  ASSERT_EQ(files.error, "");
  for (const ValvePreset& valve : files.valves) {
    SCOPED_TRACE(valve.name);
    const std::vector<std::string> line{"vosklar", "--valve", valve.name, "--test"};
    const ParsedOptions<ConsoleOptions> parsed = parse_console_options(line);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(setup_run(parsed.options, files.valves).error, "");
    const ValveModel* model = find_valve_model(valve.name);
    ASSERT_NE(model, nullptr);
    const bool pentode = valve.volts[1] > 0;
    for (const auto& [supply, by] : {std::pair{pentode ? 1 : 0, 1.1f}, {2, 0.9f}}) {
      std::array<float, 4> volts = valve.volts;
      volts[static_cast<std::size_t>(supply)] *= by;
      const std::optional<ForetoldCurrents> foretold = foretold_currents(valve, volts);
      ASSERT_TRUE(foretold);
      const double drawn =
          valve_currents(*model, {volts[0], volts[1], volts[2], volts[3]}).anode_ma;
      // Within a tenth below; above by more where the supplies' limit holds the valve back.
      EXPECT_GE(foretold->anode_ma, 0.9 * drawn) << supply;
      EXPECT_LE(foretold->anode_ma, 1.15 * drawn) << supply;
    }
  }
}

}  // namespace
}  // namespace vosklar
