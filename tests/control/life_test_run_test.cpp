#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/life_test.hpp"
#include "analysis/operating_point.hpp"
#include "console/console.hpp"
#include "control/program.hpp"
#include "control/valve_test_run.hpp"
#include "link/serial_channel.hpp"
#include "support/fakes.hpp"
#include "tester/simulated_port.hpp"

namespace vosklar {
namespace {

// The console and a simulated EL84 with a cathode that gives `emission_percent` of a new one's,
// its quick test set up with the life test's points after its own, as the command line sets
// them for --valve EL84 --test --life.
struct LifeRun {
  explicit LifeRun(double emission_percent)
      : valve(worn_valve(default_valve_model(), emission_percent)) {
    open(channel);
    test.at = built_in_setpoints();
    const std::array<float, 4> el84{250, 250, -7.3f, 6.3f};
    for (std::size_t s = 0; s < 4; ++s) test.at[s].value = el84[s];
    test.sweep.points = test_points(test.at);
    test.life_at = life_point(test.at);
    const std::vector<Setpoints> lowered = test_points(*test.life_at);
    test.sweep.points.insert(test.sweep.points.end(), lowered.begin(), lowered.end());
    test.sweep.swept = {Supply::anode, Supply::grid};
    test.sweep.warm_up_s = 1;
    test.sweep.heater_settle_s = settle_s;
    test.valve = "EL84";
    test.pentode = true;
    test.sheet.anode_ma = 48;
    test.sheet.gm_ma_per_v = 11.3f;
  }
  static constexpr int settle_s = 120;
  ValveModel valve;
  testing::FakeIo io;
  SimulatedPort port{io, TesterBehaviour::normal, valve};
  Console console = testing::cleared_console();
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
  ValveTestSettings test;
  ValveTestResult result;
};

// The volts a filament setpoint puts out through the tester's converter.
double filament_out(const Setpoints& at) {
  return code_volts(Supply::filament,
                    converter_code(Supply::filament, setpoint(at, Supply::filament).value));
}

// A new cathode loses a few percent of its gm at 90 % heater, a worn one far more: each judged
// by the levels, the drop the one the simulated cathode's law gives (no noise: the fit's
// figures are the law's to the readings' steps), and the run's status worse than the figures'
// only where the life test found worse. The drop is kept in the inventory's row.
TEST(LifeTest, NewAndWornCathodesAreJudgedByTheirDrop) {
  struct Case {
    double emission;
    Verdict figures;
    Verdict life;
    int status;
  };
  const Case cases[] = {
      {100, Verdict::good, Verdict::good, exit_status::normal},
      {90, Verdict::good, Verdict::good, exit_status::normal},
      {80, Verdict::good, Verdict::weak, exit_status::life_worse},
      {65, Verdict::weak, Verdict::bad, exit_status::life_worse},
      {40, Verdict::bad, Verdict::bad, exit_status::valve_not_good},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emission);
    LifeRun run(c.emission);
    run_valve_test(run.program, run.test, run.result);
    ASSERT_TRUE(run.result.test);
    ASSERT_TRUE(run.result.life) << run.result.report;
    EXPECT_EQ(verdict_name(run.result.test->verdict), verdict_name(c.figures));
    EXPECT_EQ(verdict_name(run.result.life->verdict), verdict_name(c.life));
    EXPECT_EQ(valve_test_status(run.result), c.status);
    const double e = c.emission / 100;
    const double law_drop = 100 * (1 - heater_emission(filament_out(*run.test.life_at), 6.3, e) /
                                           heater_emission(filament_out(run.test.at), 6.3, e));
    EXPECT_NEAR(run.result.life->drop_percent, law_drop, 0.3) << run.result.report;
    const std::string said = "life: gm drops " +
                             std::to_string(std::lround(run.result.life->drop_percent)) +
                             " % at 90 % heater: " + std::string(verdict_name(c.life));
    EXPECT_NE(run.result.report.find(said), std::string::npos) << run.result.report;
    const std::string status(run.io.status_line);
    EXPECT_NE(status.find("; life -" + std::to_string(std::lround(run.result.life->drop_percent)) +
                          " % " + std::string(verdict_name(c.life))),
              std::string::npos)
        << status;
    EXPECT_LE(status.size(), static_cast<std::size_t>(Console::columns)) << status;
    const StoredTest stored = stored_test_of(run.result, {}, "EL84", "A1");
    ASSERT_TRUE(stored.life_percent);
    EXPECT_DOUBLE_EQ(*stored.life_percent, run.result.life->drop_percent);
    // Each figure is kept with its ±: the readings' steps leave the fit a little off even
    // without scatter.
    const ValveParameters& m = run.result.test->measured;
    EXPECT_EQ(stored.gm_ma_per_v.value, m.gm_ma_per_v);
    EXPECT_EQ(stored.gm_ma_per_v.uncertainty, m.uncertainty.gm_ma_per_v);
    EXPECT_EQ(stored.anode_ma.uncertainty, m.uncertainty.anode_ma);
    EXPECT_EQ(stored.screen_ma.uncertainty, m.uncertainty.screen_ma);
  }
}

// The heater is set to 90 % by the filaments-on command and given the settling time before the
// first point at it is measured; the estimate of the time left leaves that wait out.
TEST(LifeTest, TheLoweredHeaterSettlesBeforeItsFirstPoint) {
  LifeRun run(100);
  std::optional<std::int64_t> settling_from;
  std::optional<std::int64_t> first_lowered_point;
  std::vector<std::string> said;
  run.io.on_status = [&](std::string_view status) {
    if (status.starts_with("heater settling at 5.67 V") && !settling_from)
      settling_from = run.io.now_ms();
    if (status.starts_with("point 14 of 26") && !first_lowered_point) {
      first_lowered_point = run.io.now_ms();
      said.emplace_back(status);
    }
  };
  run_valve_test(run.program, run.test, run.result);
  ASSERT_TRUE(settling_from);
  ASSERT_TRUE(first_lowered_point);
  EXPECT_GE(*first_lowered_point - *settling_from, LifeRun::settle_s * 1000);
  ASSERT_TRUE(run.result.life);
  // 13 points still to go take seconds, not the better part of a minute.
  EXPECT_EQ(said.at(0).find("min"), std::string::npos) << said.at(0);
}

// A batch ends with its worst finding: a valve weak or bad, or a cathode worse than its figures,
// outranks one to test again, which outranks only a good one.
TEST(BatchStatus, ARetestRanksBelowEveryFinding) {
  using namespace exit_status;
  const int cases[][3] = {
      {normal, valve_retest, valve_retest},
      {valve_retest, valve_not_good, valve_not_good},
      {valve_not_good, valve_retest, valve_not_good},
      {valve_retest, life_worse, life_worse},
      {valve_not_good, life_worse, life_worse},
      {valve_retest, valve_retest, valve_retest},
  };
  for (const auto& [a, b, worse] : cases)
    EXPECT_EQ(worse_verdict_status(a, b), worse) << a << " " << b;
}

}  // namespace
}  // namespace vosklar
