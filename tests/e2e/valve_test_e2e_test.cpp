// The quick test through the real program, headless against the simulated tester: what it
// prints, the verdict's exit status, the levels it judges by, a test off the data sheet's point,
// and what it refuses before anything is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace vosklar::e2e {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;  // a line the standard output holds; empty: it is empty
  std::string err;  // a text the standard error holds
  // The test's points: at the sheet's own point the grid's arm reaches by the sheet's Ia and gm
  // in eight steps, off it in four.
  int points = 17;
};

const Case cases[] = {
    {"Good",
     {"--valve", "12AU7"},
     0,
     "verdict: good (Ia and gm at least 80 % of the data sheet's)\n",
     "all off (06) sent; good: Ia 10.5 mA (100 %)"},
    // Three quarters of its emission: weak at the level of 80, which a level of 70 would pass;
    // a weak or bad valve ends with status 5.
    {"Weak",
     {"--valve", "12AU7", "--emission", "75"},
     5,
     "verdict: weak (Ia or gm below 80 % of the data sheet's)\n",
     "all off (06) sent; weak: Ia 7.87 mA (75 %)"},
    {"GoodAtALowerLevel",
     {"--valve", "12AU7", "--emission", "75", "--weak-below", "70"},
     0,
     "verdict: good",
     ""},
    {"Bad",
     {"--valve", "12AU7", "--emission", "50"},
     5,
     "verdict: bad (Ia or gm below 60 % of the data sheet's)\n",
     ""},
    // Readings that scatter by 2 %, one a point: gm's interval reaches across the level, and
    // the test asks for another with status 7, the status line in ASCII.
    {"Retest",
     {"--valve", "6550", "--noise", "2", "--noise-seed", "1"},
     7,
     "retest: gm 108 \u00b1 35 % of the sheet\n",
     "all off (06) sent; retest: gm 108 +/- 35 % of the sheet, Ia "},
    // Off the data sheet's point the sheet's figures do not hold: measured, not judged,
    // however worn.
    {"OffTheSheetsAnode",
     {"--valve", "12AU7", "--emission", "50", "--anode", "240"},
     0,
     "no verdict: tested at anode 240 V, the data sheet's point is 250 V\n",
     "all off (06) sent; no verdict:",
     13},
    {"OffTheSheetsScreen",
     {"--valve", "EL84", "--emission", "50", "--screen", "240"},
     0,
     "no verdict: tested at screen 240 V, the data sheet's point is 250 V\n",
     "",
     13},
    // Refused before anything is sent.
    {"BeyondTheDissipation",
     {"--valve", "12AT7", "--anode", "300"},
     2,
     "",
     "vosklar: --valve 12AT7: the test's point anode 300 V, grid -2 V draws about 15.6 mA by "
     "the 12AT7's data sheet: 4.69 W, over its maximum anode dissipation, 2.5 W (its data "
     "sheet's limit; --over-limits accepts it)\n"},
    {"HeaterOff",
     {"--valve", "12AU7", "--filament", "7"},
     2,
     "",
     "filament 7 V is more than 10 % off the 12AU7's heater, 6.3 or 12.6 V"},
    {"AGradeWithoutALine", {"--valve", "6L6GB"}, 2, "", "no line for the 6L6GB in the valve files"},
};

// A failing case is named by its name, not by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct ValveTestRun : ::testing::TestWithParam<Case> {
  std::string dir =
      (std::filesystem::temp_directory_path() /
       ("vosklar-valve-test-e2e-" + std::to_string(::getpid()) + "-" + GetParam().name))
          .string();
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_P(ValveTestRun, VerdictItsStatusOrTheRefusal) {
  const Case& c = GetParam();
  // One reading a point: the simulated valve does not scatter here, and the cases are many.
  std::vector<std::string> args{"--simulate", "--test", "--warm-up", "0", "--readings", "1"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const Headless run = run_headless(args, dir, {"XDG_DATA_HOME=" + dir + "/data"});
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.out.empty())
    EXPECT_EQ(run.out, "");
  else
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  // Whatever was measured, the all-off went out; nothing at all when refused.
  if (c.status == 2)
    EXPECT_EQ(run.err.find("sending"), std::string::npos) << run.err;
  else
    EXPECT_NE(
        run.err.find("all off (06) sent; sweep done: " + std::to_string(c.points) + " points"),
        std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Headless, ValveTestRun, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vosklar::e2e
