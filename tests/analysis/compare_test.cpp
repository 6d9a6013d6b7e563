#include "analysis/compare.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/sweep_logs.hpp"

namespace vosklar {
namespace {

LogTable log_of(std::string_view plan, const testing::ValveLaw& law, const char* name) {
  LogReading reading = read_log_text(testing::sweep_log(plan, law), name, default_tester_profile());
  EXPECT_EQ(reading.error, "");
  return reading.table;
}

constexpr const char* grid = "anode=100:300:100,grid=-2:0:1";

TEST(Compare, LargestAndMeanDifferenceAndWhere) {
  // The second valve draws 10 % more at 300 V, -1 V and matches everywhere else.
  const LogTable a = log_of(grid, testing::triode_ma, "a.csv");
  const LogTable b = log_of(
      grid,
      [](const Setpoints& s) {
        const bool odd_point =
            setpoint(s, Supply::anode).value == 300 && setpoint(s, Supply::grid).value == -1;
        return testing::triode_ma(s) * (odd_point ? 1.1 : 1.0);
      },
      "b.csv");
  const Comparison c = compare_sweeps(a, b);
  EXPECT_EQ(c.paired, 9u);
  EXPECT_EQ(c.only_a + c.only_b, 0u);
  // 10 % more is 9.5 % of the two currents' mean; the raw fields round to 1/1024 mA.
  EXPECT_NEAR(c.largest_percent, 100 * 0.1 / 1.05, 0.05);
  EXPECT_EQ(c.largest_at_a.setpoint_v[0], 300.0f);
  EXPECT_EQ(c.largest_at_a.setpoint_v[2], -1.0f);
  // Points at cut-off (100 V at -2 V and -1 V, 200 V at -2 V draw nothing) stay out of the mean.
  EXPECT_EQ(c.near_cutoff, 3u);
  EXPECT_NEAR(c.mean_percent, c.largest_percent / 6, 0.01);

  const std::string text = format_comparison(c, a, b);
  EXPECT_NE(text.find("9 points paired between a.csv and b.csv\n"), std::string::npos);
  EXPECT_NE(text.find("largest difference of anode current: 9.5 % at anode 300 V, screen 154 V, "
                      "grid -1 V, filament 6.3 V"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(3 points near cut-off left out)"), std::string::npos);
}

TEST(Compare, TheSameValveTwiceAndSweepsOfOtherGrids) {
  const LogTable a = log_of(grid, testing::triode_ma, "a.csv");
  const Comparison same = compare_sweeps(a, a);
  EXPECT_EQ(same.largest_percent, 0.0);
  EXPECT_EQ(same.mean_percent, 0.0);

  const LogTable wider = log_of("anode=100:400:100,grid=-2:0:1", testing::triode_ma, "w.csv");
  const Comparison c = compare_sweeps(a, wider);
  EXPECT_EQ(c.paired, 9u);
  EXPECT_EQ(c.only_a, 0u);
  EXPECT_EQ(c.only_b, 3u);
  EXPECT_NE(format_comparison(c, a, wider).find("(0 only in the first, 3 only in the second)"),
            std::string::npos);

  // One point is counted as one.
  const LogTable one = log_of("anode=300:300:100", testing::triode_ma, "1.csv");
  EXPECT_NE(format_comparison(compare_sweeps(one, one), one, one)
                .find("1 point paired between 1.csv and 1.csv\n"),
            std::string::npos);

  const LogTable other = log_of("anode=50:350:100", testing::triode_ma, "o.csv");
  const Comparison none = compare_sweeps(a, other);
  EXPECT_EQ(none.paired, 0u);
  EXPECT_NE(format_comparison(none, a, other).find("no paired point carries enough current"),
            std::string::npos);
}

TEST(Compare, PairsByCodesWhateverTheOrderAndKeepsTheFirstOfAPointMeasuredTwice) {
  const LogTable a = log_of(grid, testing::triode_ma, "a.csv");
  LogTable b = a;
  std::reverse(b.records.begin(), b.records.end());
  // The point at 300 V, -1 V measured once more at the end, drawing twice as much: the first
  // measurement of it is the one paired.
  LogRecord again = *std::find_if(a.records.begin(), a.records.end(), [](const LogRecord& r) {
    return r.setpoint_v[0] == 300.0f && r.setpoint_v[2] == -1.0f;
  });
  for (std::size_t j : {5u, 6u}) again.scaled[j] *= 2;
  b.records.push_back(again);
  const Comparison c = compare_sweeps(a, b);
  EXPECT_EQ(c.paired, 9u);
  EXPECT_EQ(c.only_a + c.only_b, 0u);
  EXPECT_EQ(c.largest_percent, 0.0);
}

}  // namespace
}  // namespace vosklar
