#include "analysis/matching.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "analysis/batch.hpp"
#include "analysis/operating_point.hpp"
#include "base/files.hpp"
#include "plot/plot_files.hpp"
#include "support/model_log.hpp"

namespace vosklar {
namespace {

TEST(Matching, PairsByCurrentFirstThenGmWithinTheTolerance) {
  // a and c agree on current and gm; b draws as much as a but its gm is 8 % off, so it pairs
  // with d, whose gm is like its own; e draws 10 % more than any and stays alone.
  const std::vector<BatchValve> batch{{"a.csv", "", 48.0, 11.0},
                                      {"b.csv", "", 48.5, 11.9},
                                      {"c.csv", "", 48.9, 11.1},
                                      {"d.csv", "", 49.5, 12.0},
                                      {"e.csv", "", 55.0, 11.0}};
  const Matching pairs = match_valves(batch, 2, 5);
  ASSERT_EQ(pairs.groups.size(), 2u);
  EXPECT_EQ(pairs.groups[0].members, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(pairs.groups[1].members, (std::vector<std::size_t>{1, 3}));
  EXPECT_NEAR(pairs.groups[0].anode_spread_percent, 100 * 0.9 / 48.45, 1e-9);
  EXPECT_NEAR(pairs.groups[0].gm_spread_percent, 100 * 0.1 / 11.05, 1e-9);
  EXPECT_EQ(pairs.unmatched, (std::vector<std::size_t>{4}));

  // Four within 5 % of current but 9 % apart in gm make no quad at 5 %; at 10 % they do.
  EXPECT_TRUE(match_valves(batch, 4, 5).groups.empty());
  const Matching quads = match_valves(batch, 4, 10);
  ASSERT_EQ(quads.groups.size(), 1u);
  EXPECT_EQ(quads.groups[0].members, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(format_matching(quads, batch, 4),
            "quad 1: a.csv b.csv c.csv d.csv; Ia spread 3.1 %, gm spread 8.7 %\n"
            "without a partner: e.csv (Ia 55.00 mA, gm 11.00 mA/V)\n");

  // A chain of currents 4 % apart: from the least current up, w pairs with x and y with z. Taken
  // from the least gm (x) instead, x would pair with y, its closer gm, and leave w and z alone.
  const std::vector<BatchValve> chain{{"w.csv", "", 48.0, 10.4},
                                      {"x.csv", "", 50.0, 10.0},
                                      {"y.csv", "", 52.0, 10.1},
                                      {"z.csv", "", 54.0, 10.5}};
  const Matching chained = match_valves(chain, 2, 5);
  ASSERT_EQ(chained.groups.size(), 2u);
  EXPECT_EQ(chained.groups[0].members, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(chained.groups[1].members, (std::vector<std::size_t>{2, 3}));
  EXPECT_TRUE(chained.unmatched.empty());
}

// Four valves tested on the simulated tester, two strong and two worn, and a sweep log that
// never passes through the operating point: the strong pair, the worn pair, the sweep named.
// One log named twice is refused, and a batch of which every log is skipped matches nothing.
TEST(Matching, FourTestLogsAndOneWithoutThePoint) {
  const ValveModel& el84 = *find_valve_model("EL84");
  const Setpoints at = testing::typical_point(el84);
  struct Log {
    const char* path;
    double emission;
    const char* label;  // --label: the valve's serial number
  };
  // A folder of this run's own: other runs of the suite may be writing theirs beside it.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vosklar-match-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in_dir = [&](const char* name) { return (dir / name).string(); };
  const Log logs[] = {{"strong1.csv", 100, "S1"},
                      {"worn1.csv", 71, "W1"},
                      {"strong2.csv", 98, "S2"},
                      {"worn2.csv", 70, ""}};
  MatchRun run;
  for (const Log& log : logs) {
    LogTable table = testing::measured_log(test_points(at), worn_valve(el84, log.emission));
    for (LogRecord& record : table.records) {
      record.label = log.label;
      record.valve = "EL84";
    }
    ASSERT_EQ(write_whole_file(in_dir(log.path), testing::log_text(table)), "");
    run.logs.push_back(in_dir(log.path));
  }
  Setpoints elsewhere = at;
  setpoint(elsewhere, Supply::grid).value = -9;
  LogTable sweep = testing::measured_log(test_points(elsewhere), el84);
  for (LogRecord& record : sweep.records) record.valve = "EL84";
  ASSERT_EQ(write_whole_file(in_dir("sweep.csv"), testing::log_text(sweep)), "");
  run.logs.push_back(in_dir("sweep.csv"));
  // No operating point on the command line: each log names its valve, whose point it is; the
  // sweep, begun elsewhere, never passes through it (taken where it begins, it would).
  ValveList valves(1);
  valves[0].name = "EL84";
  valves[0].volts = {250, 250, -7.3f, 6.3f};
  run.valves = &valves;

  const MatchFiles matched = match_log_files(run);
  ASSERT_EQ(matched.error, "");
  const std::string& out = matched.text;
  EXPECT_NE(out.find("pair 1: " + in_dir("worn2.csv") + " " + in_dir("worn1.csv") +
                     " (W1); Ia spread 1.4 %, gm spread "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("pair 2: " + in_dir("strong2.csv") + " (S2) " + in_dir("strong1.csv") +
                     " (S1); Ia spread 2.0 %, gm spread "),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find("skipped " + in_dir("sweep.csv") + ": no measurement at the operating point\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("without a partner"), std::string::npos) << out;

  std::filesystem::create_symlink(in_dir("strong1.csv"), in_dir("link.csv"));
  for (const char* again : {"strong1.csv", "link.csv"}) {
    MatchRun twice = run;
    twice.logs = {in_dir("strong1.csv"), in_dir("worn1.csv"), in_dir(again)};
    const MatchFiles refused = match_log_files(twice);
    EXPECT_EQ(refused.error, in_dir(again) + " is the same file as " + in_dir("strong1.csv") +
                                 ": each valve's log is matched once");
    EXPECT_EQ(refused.text, "");
  }
  MatchRun none_there = run;
  none_there.logs = {in_dir("sweep.csv")};
  const MatchFiles nothing = match_log_files(none_there);
  EXPECT_EQ(nothing.error,
            "no log named gives a valve's figures at the operating point: nothing to match");
  EXPECT_EQ(nothing.text,
            "skipped " + in_dir("sweep.csv") + ": no measurement at the operating point\n");
  std::filesystem::remove_all(dir);
}

// --valve names the batch's valve: a log of another is left out and said, the valve known by
// any of its numbers (ECC83 is the 12AX7); with none left there is no batch to say no match of.
TEST(Matching, ALogOfAnotherValveIsLeftOut) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("vosklar-match-valve-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ValveList valves(2);
  valves[0].name = "EL84";
  valves[0].volts = {250, 250, -7.3f, 6.3f};
  valves[1].name = "12AX7";
  valves[1].volts = {250, 0, -2, 6.3f};
  const auto log_of = [&](const char* name, const char* valve) {
    const ValveModel& model = *find_valve_model(valve);
    LogTable table = testing::measured_log(test_points(testing::typical_point(model)), model);
    for (LogRecord& record : table.records) record.valve = valve;
    std::string path = (dir / name).string();
    EXPECT_EQ(write_whole_file(path, testing::log_text(table)), "");
    return path;
  };
  const std::string el84_a = log_of("a.csv", "EL84");
  const std::string el84_b = log_of("b.csv", "EL84");
  const std::string ecc83 = log_of("c.csv", "ECC83");

  MatchRun run;
  run.valves = &valves;
  run.valve = "12ax7";
  run.logs = {el84_a, el84_b};
  const MatchFiles none_left = match_log_files(run);
  EXPECT_EQ(none_left.text, "skipped " + el84_a + ": another valve's log (EL84), not 12AX7\n" +
                                "skipped " + el84_b + ": another valve's log (EL84), not 12AX7\n");
  EXPECT_EQ(none_left.other_valves, 2u);
  EXPECT_EQ(none_left.error,
            "every log named is of another valve than --valve 12ax7: nothing to match");

  run.logs = {el84_a, ecc83};
  const MatchFiles one_left = match_log_files(run);
  EXPECT_EQ(one_left.other_valves, 1u);
  EXPECT_EQ(one_left.error, "");
  EXPECT_NE(one_left.text.find("without a partner: " + ecc83), std::string::npos) << one_left.text;

  run.valve.clear();  // no valve named: each log at its own valve's point, none left out
  run.logs = {el84_a, el84_b};
  EXPECT_EQ(match_log_files(run).other_valves, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vosklar
