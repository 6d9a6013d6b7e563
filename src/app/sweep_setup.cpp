#include "app/sweep_setup.hpp"

#include <unistd.h>

#include <array>
#include <filesystem>

#include "analysis/life_test.hpp"
#include "analysis/operating_point.hpp"
#include "plan/sweep_plan.hpp"
#include "plot/fit_files.hpp"

namespace vosklar {

namespace {

// Refused before anything is sent, with the limit and the sheet's figure named; with
// --over-limits accepted, and said once. False when the run is refused.
// A test's points are held against the valve's dissipation too, as its data sheet foretells
// what it draws there: a test is a few points at the valve's working point, often its whole
// rating, where a sweep's family is drawn up to its dissipation and ends a curve there.
bool check_limits(const ConsoleOptions& options, const ValvePreset& valve,
                  const Setpoints& setpoints, const std::string& whose, RunSetup& setup,
                  bool dissipation = false) {
  std::array<float, 4> volts{};
  for (std::size_t s = 0; s < 4; ++s) volts[s] = setpoints[s].value;
  std::string beyond = beyond_limits(valve, volts);
  if (beyond.empty() && dissipation) beyond = beyond_dissipation(valve, volts);
  if (beyond.empty()) return true;
  if (options.over_limits) {
    if (setup.over_limits.empty())
      setup.over_limits = "beyond the valve's limits (--over-limits): " + whose + beyond;
    return true;
  }
  setup.error = "--valve " + valve.name + ": " + whose + beyond +
                " (its data sheet's limit; --over-limits accepts it)";
  return false;
}

}  // namespace

RunSetup setup_run(const ConsoleOptions& options, const ValveList& valves) {
  RunSetup setup;
  const ValvePreset* valve = nullptr;
  if (!options.valve.empty()) {
    valve = find_valve(valves, options.valve);
    if (!valve) {
      // Another grade's line would lend the valve limits that are not its own.
      const std::string grades = other_grades(valves, options.valve);
      setup.error =
          grades.empty()
              ? "no valve " + options.valve + " in the valve files (--list-valves lists them)"
              : "no line for the " + options.valve +
                    " in the valve files, and another grade's ratings are not its own: "
                    "of its type they hold " +
                    grades +
                    " (a line in your own valves.txt adds it; --list-valves "
                    "lists them)";
      return setup;
    }
    for (std::size_t s = 0; s < 4; ++s) setup.start[s].value = valve->volts[s];
    setup.valve = valve->name;
  }
  for (std::size_t s = 0; s < 4; ++s)
    if (options.start_volts[s]) setup.start[s].value = *options.start_volts[s];
  if (valve && !check_limits(options, *valve, setup.start, "the start values' ", setup))
    return setup;
  if (options.test) {
    ValveTestSettings test;
    test.at = setup.start;
    if (valve) {
      for (const Supply supply : {Supply::anode, Supply::screen, Supply::grid}) {
        const auto s = static_cast<std::size_t>(supply);
        if (setup.start[s].value == valve->volts[s]) continue;
        test.off_sheet_point = "tested at " + std::string(supply_name(supply)) + " " +
                               volts_text(setup.start[s].value) + " V, the data sheet's point is " +
                               volts_text(valve->volts[s]) + " V";
        break;
      }
    }
    // At the sheet's own point its Ia and gm say how far the bias may go before the valve
    // nears cut-off; elsewhere they say nothing, and the grid's arm stays short.
    std::optional<double> grid_reach;
    if (valve && test.off_sheet_point.empty() && valve->sheet.anode_ma &&
        valve->sheet.gm_ma_per_v && *valve->sheet.anode_ma > 0 && *valve->sheet.gm_ma_per_v > 0)
      grid_reach = grid_reach_of(*valve->sheet.anode_ma, *valve->sheet.gm_ma_per_v);
    // Each point read as often as asked, one reading after another: the fit takes them all,
    // and their scatter about it is what each figure may be off by.
    for (const Setpoints& point : test_points(setup.start, grid_reach))
      test.sweep.points.insert(test.sweep.points.end(), static_cast<std::size_t>(options.readings),
                               point);
    if (valve)
      for (const Setpoints& point : test.sweep.points)
        if (!check_limits(options, *valve, point, "the test's ", setup, true)) return setup;
    test.sweep.swept = {Supply::anode, Supply::grid};
    test.sweep.before = options.before;
    test.sweep.each = options.each;
    test.sweep.after = options.after;
    test.sweep.warm_up_s = options.warm_up_s;
    // The test's points lie at and below the data sheet's, whose operating point is often the
    // valve's whole dissipation (an EL34 at 25 W): they were held against it above, and a
    // reading a few percent over it is the valve's spread, not a curve to end. Only a limit the
    // operator names stops the test.
    test.sweep.max_watts = options.max_watts;
    test.sweep.plot_path = options.plot_path;
    if (valve) {
      test.sweep.valve = valve->name;
      test.valve = valve->name;
      test.sheet = valve->sheet;
    }
    test.pentode = setpoint(setup.start, Supply::screen).value > 0;
    test.levels = {options.weak_below, options.bad_below};
    if (options.life) {
      if (setpoint(setup.start, Supply::filament).value <= 0) {
        setup.error = "--life lowers the heater to 90 %: the filament is set to 0 V";
        return setup;
      }
      // The same points again with the heater at 90 %: their voltages are those held against
      // the valve's limits above, and a heater 10 % low is within what its sheet allows. The
      // heater is set before the first of them and given the warm-up's time (--warm-up) to
      // settle: a cathode comes to a new temperature about as slowly as to its first, and gm
      // read before it has would show less of a drop.
      test.life_at = life_point(setup.start);
      for (const Setpoints& point : test_points(*test.life_at, grid_reach))
        test.sweep.points.insert(test.sweep.points.end(),
                                 static_cast<std::size_t>(options.readings), point);
      test.sweep.heater_settle_s = options.warm_up_s;
    }
    setup.test = std::move(test);
    return setup;
  }
  if (options.sweep.empty()) return setup;

  std::string plan_text = options.sweep;
  if (plan_text == "valve") {
    if (!valve || valve->sweep.empty()) {
      setup.error = valve ? "the valve " + valve->name + " has no sweep of its own"
                          : "--sweep valve needs --valve";
      return setup;
    }
    plan_text = valve->sweep;
  }
  const SweepPlanReading plan = parse_sweep_plan(plan_text);
  if (!plan.error.empty()) {
    setup.error = "--sweep " + plan_text + ": " + plan.error;
    return setup;
  }
  SweepSettings sweep;
  sweep.points = sweep_points(plan.plan, setup.start);
  if (valve) {
    // The start values are what the frames before the first point carry.
    if (!check_limits(options, *valve, setup.start, "the start values' ", setup)) return setup;
    for (const Setpoints& point : sweep.points)
      if (!check_limits(options, *valve, point, "the sweep's ", setup)) return setup;
  }
  for (const SweepAxis& axis : plan.plan.axes) sweep.swept.push_back(axis.supply);
  sweep.before = options.before;
  sweep.each = options.each;
  sweep.after = options.after;
  sweep.warm_up_s = options.warm_up_s;
  sweep.reconnect_limit_s = options.reconnect_limit_s;
  sweep.max_watts = options.max_watts;
  if (!sweep.max_watts && valve) sweep.max_watts = valve->max_watts;
  // The screen's rating ends a curve as the anode's does, unless the operator knowingly goes
  // beyond the valve's limits.
  if (valve && !options.over_limits) sweep.screen_watts = valve->limits.screen_watts;
  sweep.plot_path = options.plot_path;
  if (valve) sweep.valve = valve->name;
  DesignSetup design = design_of(options, valve);
  if (!design.error.empty()) {
    setup.error = design.error;
    return setup;
  }
  sweep.design = std::move(design.design);
  setup.sweep = std::move(sweep);
  return setup;
}

DesignSetup design_of(const ConsoleOptions& options, const ValvePreset* preset) {
  DesignSetup setup;
  DesignRequest& design = setup.design;
  if (options.max_watts)
    design.max_watts = *options.max_watts;
  else if (preset && preset->max_watts)
    design.max_watts = *preset->max_watts;
  design.load_ohms = options.load_ohms;
  design.load_ac_ohms = options.load_ac_ohms;
  design.supply_volts = options.supply_volts;
  const auto start = [&](Supply supply) -> std::optional<double> {
    const auto s = static_cast<std::size_t>(supply);
    if (options.start_volts[s]) return *options.start_volts[s];
    if (preset) return preset->volts[s];
    return std::nullopt;
  };
  design.operating_anode = start(Supply::anode);
  design.operating_grid = start(Supply::grid);
  if (design.load_ac_ohms &&
      !(design.operating_grid && (design.operating_anode || design.load_ohms))) {
    setup.error =
        "--load-ac draws its line through the operating point: name the valve (--valve, or a "
        "log that names it) or give --anode and --grid";
    return setup;
  }
  if (!options.model_path.empty()) setup.error = read_model_file(options.model_path, design);
  return setup;
}

std::string shipped_valve_file() {
  std::error_code error;
  // Installed: bin/vosklar and share/vosklar/valves.txt under one prefix, wherever it was moved.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside =
        exe.parent_path().parent_path() / "share" / "vosklar" / "valves.txt";
    if (std::filesystem::exists(beside, error)) return beside.string();
  }
  if (std::filesystem::exists(VOSKLAR_INSTALLED_VALVE_FILE, error))
    return VOSKLAR_INSTALLED_VALVE_FILE;
  // Run from the build folder: the list in the source tree it was built from.
  return VOSKLAR_SOURCE_VALVE_FILE;
}

}  // namespace vosklar
