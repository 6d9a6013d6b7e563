#include "analysis/family_match.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "analysis/batch.hpp"
#include "analysis/operating_point.hpp"
#include "base/files.hpp"
#include "plan/sweep_plan.hpp"
#include "support/model_log.hpp"

namespace vosklar {
namespace {

const ValveModel& twelve_ax7() { return *find_valve_model("12AX7"); }

std::vector<Setpoints> family_points(const char* plan) {
  return sweep_points(parse_sweep_plan(plan).plan, testing::typical_point(twelve_ax7()));
}
constexpr const char* family_plan = "anode=25:300:25,grid=-3:-0.5:0.5";

LogTable family_log(const ValveModel& valve, const char* plan = family_plan) {
  return testing::measured_log(family_points(plan), valve);
}

// The valve measured with its grid `codes` converter steps less negative than each record
// says: a valve that needs that much more bias for the same current.
LogTable shifted_log(const ValveModel& valve, int codes) {
  std::vector<Setpoints> points = family_points(family_plan);
  const LogTable as_said = testing::measured_log(points, valve);
  const float step = converter_step(Supply::grid);
  for (Setpoints& p : points) setpoint(p, Supply::grid).value += static_cast<float>(codes) * step;
  LogTable shifted = testing::measured_log(points, valve);
  for (std::size_t i = 0; i < shifted.records.size(); ++i) {
    shifted.records[i].codes = as_said.records[i].codes;
    shifted.records[i].setpoint_v = as_said.records[i].setpoint_v;
  }
  return shifted;
}

TEST(FamilyMatch, ASweepHoldsAFamilyAndATestsLogNone) {
  const ValveFamily family = family_of(family_log(twelve_ax7()));
  EXPECT_EQ(family.missing, "");
  ASSERT_EQ(family.curves.size(), 6u);
  EXPECT_LT(family.curves.front().grid_v, family.curves.back().grid_v);
  EXPECT_EQ(family.curves.front().anode_v.size(), 12u);

  const Setpoints at = testing::typical_point(twelve_ax7());
  const ValveFamily test = family_of(testing::measured_log(test_points(at), twelve_ax7()));
  EXPECT_TRUE(test.curves.empty());
  EXPECT_NE(test.missing.find("(a test's log)"), std::string::npos) << test.missing;

  const ValveModel& el84 = *find_valve_model("EL84");
  const Setpoints el84_at = testing::typical_point(el84);
  const ValveFamily screens = family_of(testing::measured_log(
      sweep_points(parse_sweep_plan("anode=50:250:50,screen=200:250:50").plan, el84_at), el84));
  EXPECT_EQ(screens.missing, "its family holds more than one screen voltage");
}

// The same valve twice lies nowhere apart; a worn one by its loss of current; one that needs
// three converter steps (0.103 V) more bias by that much grid voltage, at every anode voltage
// and current alike.
TEST(FamilyMatch, TheDistanceIsTheRmsOfTheCurrentOrOfTheGridVoltage) {
  const ValveFamily a = family_of(family_log(twelve_ax7()));
  const ValveFamily same = family_of(family_log(twelve_ax7()));
  const ValveFamily worn = family_of(family_log(worn_valve(twelve_ax7(), 80)));
  const ValveFamily shifted = family_of(shifted_log(twelve_ax7(), 3));
  const double shift_v = 3.0 * converter_step(Supply::grid);
  const FamilyRegion all;

  const FamilyDistance itself = family_distance(a, same, FamilyMeasure::current, all);
  EXPECT_GT(itself.points, 100u);
  EXPECT_EQ(itself.rms_percent, 0.0);

  // 80 % of every current: the difference is a fifth of it, its rms a fifth of the currents'
  // (in percent of the larger family's largest current, whichever comes first).
  const FamilyDistance by_current = family_distance(a, worn, FamilyMeasure::current, all);
  EXPECT_GT(by_current.rms_percent, 2.0);
  EXPECT_LT(by_current.rms_percent, 20.0);
  EXPECT_DOUBLE_EQ(family_distance(worn, a, FamilyMeasure::current, all).rms_percent,
                   by_current.rms_percent);
  EXPECT_LT(family_distance(a, family_of(family_log(worn_valve(twelve_ax7(), 90))),
                            FamilyMeasure::current, all)
                .rms,
            0.6 * by_current.rms);

  const FamilyDistance by_grid = family_distance(a, shifted, FamilyMeasure::grid, all);
  EXPECT_NEAR(by_grid.rms, shift_v, 0.1 * shift_v);
  EXPECT_GT(by_grid.rms_percent, 0.0);
  EXPECT_LT(family_distance(a, same, FamilyMeasure::grid, all).rms, 0.01 * shift_v);

  // The region compared is the one both cover, narrowed to the one asked for.
  EXPECT_NEAR(by_grid.grid_from, -3.0, 0.04);
  EXPECT_NEAR(by_grid.grid_to, -0.5, 0.04);
  FamilyRegion high_anode;
  ASSERT_EQ(read_family_region("anode=200:280,grid=-2:-1", high_anode), "");
  const FamilyDistance there = family_distance(a, worn, FamilyMeasure::current, high_anode);
  EXPECT_EQ(there.anode_from, 200.0);
  EXPECT_EQ(there.anode_to, 280.0);
  EXPECT_EQ(there.grid_from, -2.0);
  EXPECT_EQ(there.grid_to, -1.0);
  EXPECT_GT(there.points, 0u);
  EXPECT_NE(there.rms, by_current.rms);

  // Families that share no grid voltage share nothing to compare.
  const ValveFamily deep = family_of(family_log(twelve_ax7(), "anode=25:300:25,grid=-5:-3.5:0.5"));
  EXPECT_EQ(family_distance(a, deep, FamilyMeasure::current, all).points, 0u);
}

TEST(FamilyMatch, ReadsARegionOrSaysHowOneIsWritten) {
  const struct {
    const char* text;
    bool good;
  } cases[] = {
      {"anode=50:250", true},
      {"grid=-3:-1", true},
      {"anode=50:250,grid=-3:-1", true},
      {"", false},
      {"anode=250:50", false},
      {"anode=50", false},
      {"screen=1:2", false},
      {"anode=1:2,anode=3:4", false},
      {"anode=a:b", false},
  };
  for (const auto& c : cases) {
    FamilyRegion region;
    const std::string error = read_family_region(c.text, region);
    EXPECT_EQ(error.empty(), c.good) << c.text << ": " << error;
    if (!c.good) {
      EXPECT_EQ(error.rfind("a region is anode=LO:HI,grid=LO:HI (either alone), not ", 0), 0u);
    }
  }
}

// Pairs and groups by the distance: every two of a group within the tolerance, the closest
// first.
TEST(FamilyMatch, GroupsEveryTwoWithinTheToleranceTheClosestFirst) {
  using D = std::optional<double>;
  // 0 and 1 are close, 2 and 3 too; 1 and 2 are closer still but 2 and 0 are far apart: the
  // quad 0 1 2 3 fails, and of the pairs 1-2 goes first, leaving 0 and 3 alone.
  const std::vector<std::vector<D>> d{
      {D{}, 2.0, 9.0, 9.0}, {2.0, D{}, 1.0, 9.0}, {9.0, 1.0, D{}, 3.0}, {9.0, 9.0, 3.0, D{}}};
  const FamilyMatching pairs = match_families(d, 2, 5);
  ASSERT_EQ(pairs.groups.size(), 1u);
  EXPECT_EQ(pairs.groups[0].members, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(pairs.unmatched, (std::vector<std::size_t>{0, 3}));
  EXPECT_TRUE(match_families(d, 4, 5).groups.empty());
  const FamilyMatching quad = match_families(d, 4, 10);
  ASSERT_EQ(quad.groups.size(), 1u);
  EXPECT_EQ(quad.groups[0].members, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(quad.groups[0].worst_percent, 9.0);
  // Families that share nothing never pair.
  EXPECT_TRUE(match_families({{D{}, D{}}, {D{}, D{}}}, 2, 100).groups.empty());
}

// --match by families: four sweeps, two new valves and two worn, pair by their families; with a
// test's log among them, the batch is matched at the operating point, and that said.
TEST(FamilyMatch, SweepLogsPairByTheirFamiliesAndATestsLogByThePoint) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vosklar-families-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = [&](const char* name) { return (dir / name).string(); };
  MatchRun run;
  for (const auto& [name, emission] : {std::pair{"new1.csv", 100.0},
                                       {"worn1.csv", 80.0},
                                       {"new2.csv", 99.0},
                                       {"worn2.csv", 81.0}}) {
    ASSERT_EQ(write_whole_file(path(name),
                               testing::log_text(family_log(worn_valve(twelve_ax7(), emission)))),
              "");
    run.logs.push_back(path(name));
  }
  run.families = FamilyMeasure::current;
  const MatchFiles matched = match_log_files(run);
  ASSERT_EQ(matched.error, "");
  EXPECT_EQ(
      matched.text.rfind(
          "pair 1: " + path("new1.csv") + " " + path("new2.csv") + "; families differ by ", 0),
      0u)
      << matched.text;
  EXPECT_NE(matched.text.find("\npair 2: " + path("worn1.csv") + " " + path("worn2.csv") +
                              "; families differ by "),
            std::string::npos)
      << matched.text;
  EXPECT_NE(matched.text.find("% rms of anode current, "), std::string::npos) << matched.text;
  EXPECT_EQ(matched.text.find("without a partner"), std::string::npos) << matched.text;

  // At a tolerance below their distance the new valves stay alone, each said with its nearest.
  MatchRun tight = run;
  tight.tolerance_percent = 0.01;
  const MatchFiles alone = match_log_files(tight);
  EXPECT_NE(alone.text.find("no valves match within the tolerance\n"), std::string::npos);
  EXPECT_NE(alone.text.find("without a partner: " + path("new1.csv") + " (nearest " +
                            path("new2.csv") + ": "),
            std::string::npos)
      << alone.text;

  const Setpoints at = testing::typical_point(twelve_ax7());
  ASSERT_EQ(write_whole_file(path("test.csv"), testing::log_text(testing::measured_log(
                                                   test_points(at), twelve_ax7()))),
            "");
  MatchRun mixed = run;
  mixed.logs.push_back(path("test.csv"));
  mixed.at = at;
  const MatchFiles by_point = match_log_files(mixed);
  ASSERT_EQ(by_point.error, "");
  EXPECT_EQ(by_point.text.rfind("matched at the operating point: " + path("test.csv") +
                                    " holds no family: fewer than two curves",
                                0),
            0u)
      << by_point.text;
  EXPECT_NE(by_point.text.find("; Ia spread "), std::string::npos) << by_point.text;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vosklar
