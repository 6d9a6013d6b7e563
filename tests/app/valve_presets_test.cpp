// The shipped valve list against the simulated tester's models of the same valves: a preset's
// own sweep must be one that can run to its end, its every point within the valve's maximum
// anode dissipation, as the console reckons it from the readings.
#include <gtest/gtest.h>

#include "app/sweep_setup.hpp"
#include "sweep/curves.hpp"
#include "sweep/sweep_plan.hpp"
#include "tester/valve_model.hpp"

namespace vosklar {
namespace {

// A point as the console logs it: the frame's setpoints and the readings scaled as the reply is.
LogRecord measured_at(const Setpoints& point, const ValveModel& model) {
  SupplyState state;
  state.filament_on = true;
  state.high_voltage_on = true;  // the pulse measurement of every point
  std::array<std::uint16_t*, 4> codes{&state.codes.anode, &state.codes.screen, &state.codes.grid,
                                      &state.codes.filament};
  LogRecord record;
  for (Supply supply : all_supplies) {
    const auto s = static_cast<std::size_t>(supply);
    *codes[s] = static_cast<std::uint16_t>(converter_code(supply, point[s].value));
    record.setpoint_v[s] = point[s].value;
  }
  const Readings readings = measure(state, model);
  for (std::size_t j = 0; j < reading_count; ++j)
    record.scaled[j] = j == 0 ? static_cast<float>(readings[j] * 0.390625)
                              : static_cast<float>(readings[j] / 1024.0);
  return record;
}

TEST(ValvePresets, EveryOwnSweepStaysWithinTheValvesDissipation) {
  const ValveFiles files = load_valve_files(shipped_valve_file(), "");
  ASSERT_EQ(files.error, "");
  int checked = 0;
  for (const ValvePreset& valve : files.valves) {
    const ValveModel* model = find_valve_model(valve.name);
    if (!model || valve.sweep.empty() || !valve.max_watts) continue;
    SCOPED_TRACE(valve.name);
    Setpoints start = built_in_setpoints();
    for (std::size_t s = 0; s < 4; ++s) start[s].value = valve.volts[s];
    const SweepPlanReading plan = parse_sweep_plan(valve.sweep);
    ASSERT_EQ(plan.error, "");
    double hottest = 0;
    for (const Setpoints& point : sweep_points(plan.plan, start))
      hottest = std::max(hottest, anode_watts(measured_at(point, *model)));
    EXPECT_LE(hottest, *valve.max_watts);
    // Not so timid that the family says little: the hottest point comes near the limit.
    EXPECT_GE(hottest, 0.3 * *valve.max_watts);
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

}  // namespace
}  // namespace vosklar
