#include "log/curves.hpp"

#include <gtest/gtest.h>

#include "support/sweep_logs.hpp"

namespace vosklar {
namespace {

LogTable log_of(std::string_view plan, const testing::ValveLaw& law = testing::triode_ma) {
  LogReading reading =
      read_log_text(testing::sweep_log(plan, law), "sweep.csv", default_tester_profile());
  EXPECT_EQ(reading.error, "");
  return reading.table;
}

TEST(CurveAxes, ChosenByWhatTheSweepVaried) {
  struct Case {
    const char* plan;
    std::optional<Supply> x_supply;
    std::optional<Supply> parameter;
  };
  const Case cases[] = {
      {"anode=0:300:100,grid=-2:0:1", std::nullopt, Supply::grid},
      {"grid=-2:0:1,anode=100:300:100", std::nullopt, Supply::grid},  // grid stepped fastest
      {"anode=0:300:100", std::nullopt, std::nullopt},
      {"grid=-4:0:1", Supply::grid, std::nullopt},  // a transfer plot
      {"grid=-4:0:1,screen=100:200:50", Supply::grid, Supply::screen},
      {"filament=0:6:1", Supply::filament, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    const CurveAxes axes = choose_axes(log_of(c.plan));
    EXPECT_EQ(axes.x_supply, c.x_supply);
    EXPECT_EQ(axes.parameter, c.parameter);
  }
}

// The anode current, by the profile: from the finer 5X field while a point is within its range,
// else from the 1X field, less the screen's share; a pentode's screen current a family of its own.
TEST(Curves, DrawTheAnodeCurrentAndAPentodesScreenCurrentBesideIt) {
  const LogTable light = log_of("anode=0:400:100,grid=-2:0:1");  // 27 mA at most
  EXPECT_NEAR(curves_of(light, choose_axes(light)).back().points.back().y, 27.2, 0.005);
  EXPECT_FALSE(has_screen_current(light));

  const LogTable heavy = log_of("anode=0:400:100", [](const Setpoints& s) {
    return setpoint(s, Supply::anode).value / 4;  // 100 mA at 400 V, beyond the 5X's 40 mA
  });
  const std::vector<Curve> curves = curves_of(heavy, choose_axes(heavy));
  ASSERT_EQ(curves.size(), 1u);
  EXPECT_NEAR(curves[0].points.back().y, 100.0, 0.025);  // 25 times the 1X reading

  // Two points of a pentode: 22.002 mA from the cathode, 2.002 of it to the screen, then 10.
  LogTable pentode;
  for (long screen_raw : {82L, 410L}) {
    LogRecord r;
    r.raw = {640, 0, 0, 0, screen_raw, 920, 4506, 0};
    apply_profile(r, default_tester_profile());
    pentode.records.push_back(r);
  }
  pentode.records[1].setpoint_v[0] = 260;
  pentode.records[1].codes[0] = 666;
  EXPECT_TRUE(has_screen_current(pentode));
  const CurveAxes axes = choose_axes(pentode);
  const std::vector<Curve> anode = curves_of(pentode, axes);
  const std::vector<Curve> screen = curves_of(pentode, axes, Current::screen);
  ASSERT_EQ(anode.size(), 1u);
  ASSERT_EQ(screen.size(), 1u);
  EXPECT_NEAR(anode[0].points[0].y, 20.0, 1e-9);
  EXPECT_NEAR(screen[0].points[0].y, 2.001953125, 1e-9);
  EXPECT_NEAR(anode[0].points[1].y + screen[0].points[1].y, 4506 * 5.0 / 1024, 1e-9);
}

TEST(Curves, OneCurvePerParameterValuePointsInMeasuredOrder) {
  const LogTable log = log_of("anode=0:300:100,grid=-2:0:1");
  const std::vector<Curve> curves = curves_of(log, choose_axes(log));
  ASSERT_EQ(curves.size(), 3u);
  EXPECT_EQ(curves[0].parameter, -2.0f);
  EXPECT_EQ(curves[2].parameter, 0.0f);
  for (const Curve& curve : curves) {
    ASSERT_EQ(curve.points.size(), 4u);
    EXPECT_NEAR(curve.points[3].x, 300.0, 0.4);  // the measured Anode_1 voltage
    for (std::size_t i = 1; i < 4; ++i) EXPECT_GE(curve.points[i].y, curve.points[i - 1].y);
  }
  EXPECT_NEAR(curves[0].points[3].y, testing::triode_ma([] {
                Setpoints s = built_in_setpoints();
                setpoint(s, Supply::anode).value = 300;
                setpoint(s, Supply::grid).value = -2;
                return s;
              }()),
              0.0025);  // half a step of the 5X field: 5/1024 mA
  EXPECT_EQ(parameter_label(Supply::grid, -1.5f), "grid -1.5 V");
}

TEST(AnodeWatts, AnodeVoltageTimesTheCurrentTheScreenLeaves) {
  LogRecord r;
  // 250 V; 22.002 mA from the cathode (5X field 4506), 2.002 mA of it to the screen (82).
  r.raw = {640, 0, 0, 0, 82, 920, 4506, 0};  // the coarser 1X field is not read
  apply_profile(r, default_tester_profile());
  EXPECT_NEAR(anode_watts(r), 5.0, 1e-5);
  // Beyond the 5X range the 1X field tells the current: 110 mA, 108 mA of it to the anode.
  r.raw[static_cast<std::size_t>(Reading::cathode1x_ma)] = 4506;
  r.raw[static_cast<std::size_t>(Reading::cathode5x_ma)] = 8192;
  apply_profile(r, default_tester_profile());
  EXPECT_NEAR(anode_watts(r), 27.0, 0.005);
}

TEST(LogReader, ASweepLogReadBack) {
  const LogReading reading =
      read_log_text(testing::sweep_log("anode=0:300:100,grid=-2:0:1", testing::triode_ma), "s",
                    default_tester_profile());
  ASSERT_EQ(reading.error, "");
  ASSERT_EQ(reading.table.records.size(), 12u);
  EXPECT_EQ(reading.table.records[11].point, 12);
  EXPECT_EQ(reading.table.records[11].setpoint_v[0], 300.0f);
  EXPECT_EQ(reading.table.records[11].setpoint_v[2], 0.0f);
  EXPECT_EQ(reading.table.records[11].line, 13u);
}

}  // namespace
}  // namespace vosklar
