#include "plan/sweep_plan.hpp"

#include <gtest/gtest.h>

namespace vosklar {
namespace {

std::vector<float> values_of(std::string_view text, std::size_t axis = 0) {
  const SweepPlanReading reading = parse_sweep_plan(text);
  EXPECT_EQ(reading.error, "") << text;
  return reading.error.empty() ? reading.plan.axes.at(axis).values : std::vector<float>{};
}

TEST(SweepPlan, ValuesFromFromTowardsToNeverBeyond) {
  EXPECT_EQ(values_of("anode=0:100:25"), (std::vector<float>{0, 25, 50, 75, 100}));
  EXPECT_EQ(values_of("anode=0:100:30"), (std::vector<float>{0, 30, 60, 90}));
  EXPECT_EQ(values_of("grid=0:-2:-0.5"), (std::vector<float>{0, -0.5f, -1, -1.5f, -2}));
  EXPECT_EQ(values_of("screen=150:150:10"), (std::vector<float>{150}));
  // A step wider than the range leaves FROM alone, not TO (found by fuzzing).
  EXPECT_EQ(values_of("anode=0:75:2E05"), (std::vector<float>{0}));
  // A long sweep whose steps add up a little past TO ends at TO, never beyond (found by fuzzing).
  const std::vector<float> long_sweep = values_of("anode=0:400:.4000004");
  ASSERT_EQ(long_sweep.size(), 1001u);
  EXPECT_EQ(long_sweep.back(), 400.0f);
  // Ten steps of 0.1 do not add up to 1 in binary; the last value is TO all the same.
  const std::vector<float> tenths = values_of("filament=5.3:6.3:0.1");
  ASSERT_EQ(tenths.size(), 11u);
  EXPECT_EQ(tenths.back(), 6.3f);
  // A step of one converter code is the finest: every code once, as far as the setpoint goes.
  EXPECT_EQ(values_of("anode=0:400:0.390625").size(), 1025u);
  EXPECT_EQ(values_of("grid=0:-35:-0.034179688").size(), 1025u);
}

TEST(SweepPlan, FirstSupplySteppedFastestOthersFromTheBase) {
  const SweepPlanReading reading = parse_sweep_plan("anode=100:300:100,grid=-2:0:2");
  ASSERT_EQ(reading.error, "");
  EXPECT_EQ(reading.plan.point_count(), 6u);
  const std::vector<Setpoints> points = sweep_points(reading.plan, built_in_setpoints());
  ASSERT_EQ(points.size(), 6u);
  const float expected[6][2] = {{100, -2}, {200, -2}, {300, -2}, {100, 0}, {200, 0}, {300, 0}};
  for (std::size_t i = 0; i < points.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(setpoint(points[i], Supply::anode).value, expected[i][0]);
    EXPECT_EQ(setpoint(points[i], Supply::grid).value, expected[i][1]);
    EXPECT_EQ(setpoint(points[i], Supply::screen).value, 154.0f);
    EXPECT_EQ(setpoint(points[i], Supply::filament).value, 6.3f);
    EXPECT_EQ(setpoint(points[i], Supply::anode).lower, 0.0f);  // bounds stay the supply's
  }
}

TEST(SweepPlan, RefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"anode=0:500:10", "anode to 500: out of bounds: the anode setpoint lies from 0 to 400 V"},
      {"grid=-40:0:5", "grid from -40: out of bounds: the grid setpoint lies from -35 to 0 V"},
      {"anode=0:400:-10", "anode: a sweep from 0 to 400 V needs a positive step"},
      {"grid=0:-10:1", "grid: a sweep from 0 to -10 V needs a negative step"},
      {"anode=0:400:0", "anode: the step must not be 0"},
      // A step finer than the converter's sends one code again and again.
      {"grid=-2:-1:0.001",
       "grid: a step of 0.001 V is finer than the grid converter's step of "
       "0.034179688 V"},
      {"grid=-.388888888885:-.38888:.00000002",
       "grid: a step of 2e-08 V is finer than the grid converter's step of 0.034179688 V"},
      {"anode=400:0:-0.39",
       "anode: a step of 0.39 V is finer than the anode converter's step "
       "of 0.390625 V"},
      {"filament=0:18:0.0175",
       "filament: a step of 0.0175 V is finer than the filament "
       "converter's step of 0.017578125 V"},
      {"anode=0:400:1,grid=-10:0:1", "4411 points, more than the 2000 a sweep may have"},
      {"plate=0:400:10", "no supply \"plate\" (anode, screen, grid or filament)"},
      {"anode=0:400", "anode: FROM:TO:STEP needs three numbers"},
      {"anode", "\"anode\" is not SUPPLY=FROM:TO:STEP"},
      {"", "\"\" is not SUPPLY=FROM:TO:STEP"},
      {"anode=0:400:10,anode=0:100:10", "anode is swept twice"},
      {"anode=0:4:1,grid=-1:0:1,screen=0:1:1", "a sweep steps one or two supplies"},
      {"anode=0:4:x", "anode step x: Redo from start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_sweep_plan(c.text).error, c.error);
  }
}

}  // namespace
}  // namespace vosklar
