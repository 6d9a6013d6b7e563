#include "app/sweep_setup.hpp"

#include <gtest/gtest.h>

namespace vosklar {
namespace {

ValveList valves() {
  ValveList list;
  EXPECT_EQ(read_valve_file("EL34 250 250 -13.5 6.3 sweep=anode=0:400:100,grid=-20:0:10 "
                            "max-watts=25 ia=100 gm=11\n12AX7 250 0 -2 12.6\n",
                            "valves.txt", list),
            "");
  return list;
}

ConsoleOptions options(std::initializer_list<std::string> args) {
  std::vector<std::string> line{"vosklar"};
  line.insert(line.end(), args);
  const ParsedOptions<ConsoleOptions> parsed = parse_console_options(line);
  EXPECT_EQ(parsed.error, "");
  return parsed.options;
}

TEST(SetupRun, BuiltInThenTheValveThenTheStartValues) {
  const RunSetup plain = setup_run(options({}), valves());
  EXPECT_EQ(plain.start[0].value, 200.0f);
  EXPECT_FALSE(plain.sweep);

  const RunSetup el34 = setup_run(options({"--valve", "el34", "--grid", "-10"}), valves());
  ASSERT_EQ(el34.error, "");
  EXPECT_EQ(el34.start[0].value, 250.0f);
  EXPECT_EQ(el34.start[2].value, -10.0f);
  EXPECT_EQ(el34.start[3].value, 6.3f);
  EXPECT_EQ(el34.start[2].lower, -35.0f);  // the bounds stay the supply's

  EXPECT_EQ(setup_run(options({"--valve", "EL35"}), valves()).error,
            "no valve EL35 in the valve files (--list-valves lists them)");
}

// The AC load line goes through the operating point: the valve's, or the one the command line
// gives; without either there is nowhere to draw it.
TEST(SetupRun, AnAcLoadLineNeedsAnOperatingPoint) {
  const ValveList list = valves();
  const ConsoleOptions ac = options({"--plot", "p.svg", "l.csv", "--load-ac", "8k"});
  EXPECT_EQ(design_of(ac, &list[1]).error, "");
  EXPECT_EQ(design_of(ac, &list[1]).design.load_ac_ohms, 8000.0);
  EXPECT_EQ(design_of(options({"--plot", "p.svg", "l.csv", "--load-ac", "8k", "--anode", "250",
                               "--grid", "-2"}),
                      nullptr)
                .error,
            "");
  EXPECT_EQ(design_of(ac, nullptr).error,
            "--load-ac draws its line through the operating point: name the valve (--valve, or a "
            "log that names it) or give --anode and --grid");
}

TEST(SetupRun, TheSweepFromItsPlanOrTheValvesOwn) {
  const RunSetup own = setup_run(options({"--valve", "EL34", "--sweep", "valve"}), valves());
  ASSERT_EQ(own.error, "");
  ASSERT_TRUE(own.sweep);
  EXPECT_EQ(own.sweep->points.size(), 15u);  // 5 anode values at 3 grid values
  EXPECT_EQ(own.sweep->swept, (std::vector<Supply>{Supply::anode, Supply::grid}));
  EXPECT_EQ(own.sweep->max_watts, 25.0f);
  EXPECT_EQ(own.sweep->valve, "EL34");
  EXPECT_EQ(setpoint(own.sweep->points[0], Supply::screen).value, 250.0f);  // from the valve

  const RunSetup given = setup_run(
      options({"--valve", "EL34", "--sweep", "grid=-20:0:5", "--max-watts", "30", "--screen", "200",
               "--warm-up", "5", "--before", "01,03", "--plot", "x.svg"}),
      valves());
  ASSERT_TRUE(given.sweep);
  EXPECT_EQ(given.sweep->points.size(), 5u);
  EXPECT_EQ(given.sweep->max_watts, 30.0f);
  EXPECT_EQ(setpoint(given.sweep->points[4], Supply::screen).value, 200.0f);
  EXPECT_EQ(setpoint(given.sweep->points[4], Supply::anode).value, 250.0f);
  EXPECT_EQ(given.sweep->before, (std::vector<std::string>{"01", "03"}));
  EXPECT_EQ(given.sweep->warm_up_s, 5);
  EXPECT_EQ(given.sweep->plot_path, "x.svg");

  EXPECT_EQ(setup_run(options({"--sweep", "anode=0:500:10"}), valves()).error,
            "--sweep anode=0:500:10: anode to 500: out of bounds: the anode setpoint lies from "
            "0 to 400 V");
  EXPECT_EQ(setup_run(options({"--sweep", "valve"}), valves()).error,
            "--sweep valve needs --valve");
  EXPECT_EQ(setup_run(options({"--valve", "12AX7", "--sweep", "valve"}), valves()).error,
            "the valve 12AX7 has no sweep of its own");
}

TEST(ShippedValveFile, FoundFromTheBuildFolder) {
  const ValveFiles files = load_valve_files(shipped_valve_file(), "");
  EXPECT_EQ(files.error, "");
  EXPECT_NE(find_valve(files.valves, "12AX7"), nullptr);
}

// The data sheet's figures hold at its own point: a test the start values move off it measures
// the valve and judges nothing, or a 12AX7 run hot at 295 V would pass at 254 % of its sheet.
TEST(SetupRun, ATestOffTheDataSheetsPointGivesNoVerdict) {
  struct Case {
    std::vector<std::string> args;
    std::string why;
  };
  const Case cases[] = {
      {{"--valve", "12AX7", "--test"}, ""},
      {{"--valve", "12AX7", "--test", "--filament", "12.6"}, ""},
      {{"--valve", "12AX7", "--test", "--anode", "295"},
       "tested at anode 295 V, the data sheet's point is 250 V"},
      {{"--valve", "EL34", "--test", "--grid", "-16"},
       "tested at grid -16 V, the data sheet's point is -13.5 V"},
      {{"--valve", "EL34", "--test", "--screen", "240"},
       "tested at screen 240 V, the data sheet's point is 250 V"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> line{"vosklar"};
    line.insert(line.end(), c.args.begin(), c.args.end());
    const ParsedOptions<ConsoleOptions> parsed = parse_console_options(line);
    ASSERT_EQ(parsed.error, "");
    const RunSetup setup = setup_run(parsed.options, valves());
    ASSERT_EQ(setup.error, "");
    ASSERT_TRUE(setup.test);
    EXPECT_EQ(setup.test->off_sheet_point, c.why);
    // Judged, where it is judged, at the usual levels: not good below 80 %, bad below 60 %.
    EXPECT_EQ(setup.test->levels.weak_below, 80);
    EXPECT_EQ(setup.test->levels.bad_below, 60);
  }
}

}  // namespace
}  // namespace vosklar

namespace vosklar {
namespace {

// With --valve, what lies beyond the valve's own limits is refused before anything is sent,
// unless --over-limits accepts it (and it is said); without --valve no valve limits apply.
TEST(SetupRun, StartValuesAndSweepsBeyondTheValvesOwnLimits) {
  ValveList list;
  ASSERT_EQ(read_valve_file("12AX7 250 0 -2 6.3 max-anode=300 heater=6.3/12.6\n"
                            "ECC88 90 0 -1.3 6.3 max-anode=130 heater=6.3\n",
                            "valves.txt", list),
            "");
  const std::string accepts = " (its data sheet's limit; --over-limits accepts it)";
  struct Case {
    std::initializer_list<std::string> args;
    std::string error;
    std::string over_limits;
  };
  const Case cases[] = {
      {{"--valve", "12AX7", "--filament", "18"},
       "--valve 12AX7: the start values' filament 18 V is more than 10 % off the 12AX7's heater, "
       "6.3 or 12.6 V" +
           accepts,
       ""},
      {{"--valve", "12AX7", "--filament", "12.6"}, "", ""},
      {{"--valve", "ECC88", "--sweep", "anode=0:300:50"},
       "--valve ECC88: the sweep's anode 150 V is over the ECC88's maximum anode voltage, 130 V" +
           accepts,
       ""},
      {{"--valve", "ECC88", "--sweep", "anode=0:300:50", "--over-limits"},
       "",
       "beyond the valve's limits (--over-limits): the sweep's anode 150 V is over the ECC88's "
       "maximum anode voltage, 130 V"},
      {{"--filament", "18", "--sweep", "anode=0:300:50"}, "", ""},
  };
  for (const Case& c : cases) {
    const RunSetup setup = setup_run(options(c.args), list);
    EXPECT_EQ(setup.error, c.error);
    EXPECT_EQ(setup.over_limits, c.over_limits);
  }
}

}  // namespace
}  // namespace vosklar

namespace vosklar {
namespace {

// The test measures at the point and below it; the point itself is held against the valve's
// dissipation as its data sheet foretells the current there, and refused before anything is
// sent when it would pass it, unless --over-limits accepts it.
TEST(SetupRun, ATestIsHeldAgainstTheValvesDissipation) {
  ValveList list;
  ASSERT_EQ(read_valve_file("12AT7 250 0 -2 6.3 max-watts=2.5 ia=10 gm=5.5 max-anode=300\n"
                            "EL84 250 250 -7.3 6.3 max-watts=12 ia=48 gm=11.3 rp=38 ig2=5.5 "
                            "screen-watts=2\n"
                            "HOTSCREEN 250 250 -7.3 6.3 ia=48 gm=11.3 ig2=5.5 screen-watts=1.2\n"
                            "BARE 250 0 -2 6.3 max-watts=2.5\n",
                            "valves.txt", list),
            "");
  const std::string accepts = " (its data sheet's limit; --over-limits accepts it)";
  struct Case {
    std::initializer_list<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      // The sheet's own point at the valve's whole rating, and one below it.
      {{"--valve", "12AT7", "--test"}, ""},
      {{"--valve", "EL84", "--test", "--anode", "230"}, ""},
      {{"--valve", "12AT7", "--test", "--anode", "300"},
       "--valve 12AT7: the test's point anode 300 V, grid -2 V draws about 15.6 mA by the "
       "12AT7's data sheet: 4.69 W, over its maximum anode dissipation, 2.5 W" +
           accepts},
      {{"--valve", "EL84", "--test", "--anode", "290"},
       "--valve EL84: the test's point anode 290 V, screen 250 V, grid -7.3 V draws about "
       "49.1 mA by the EL84's data sheet: 14.2 W, over its maximum anode dissipation, 12 W" +
           accepts},
      {{"--valve", "EL84", "--test", "--grid", "-6.5"},
       "--valve EL84: the test's point anode 250 V, screen 250 V, grid -6.5 V draws about "
       "57.3 mA by the EL84's data sheet: 14.3 W, over its maximum anode dissipation, 12 W" +
           accepts},
      {{"--valve", "HOTSCREEN", "--test"},
       "--valve HOTSCREEN: the test's point anode 250 V, screen 250 V, grid -7.3 V draws about "
       "5.5 mA on its screen by the HOTSCREEN's data sheet: 1.38 W, over its maximum screen "
       "dissipation, 1.2 W" +
           accepts},
      {{"--valve", "BARE", "--test"},
       "--valve BARE: the test's point anode 250 V, grid -2 V is held against no maximum "
       "dissipation: the BARE's data sheet Ia and gm, which foretell its current, are not in "
       "the valve list" +
           accepts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*std::next(c.args.begin()));
    const RunSetup setup = setup_run(options(c.args), list);
    EXPECT_EQ(setup.error, c.error);
    EXPECT_EQ(setup.test.has_value(), c.error.empty());
  }
  const RunSetup knowingly =
      setup_run(options({"--valve", "12AT7", "--test", "--anode", "300", "--over-limits"}), list);
  EXPECT_EQ(knowingly.error, "");
  ASSERT_TRUE(knowingly.test);
  EXPECT_NE(knowingly.over_limits.find("4.69 W, over its maximum anode dissipation"),
            std::string::npos);
}

}  // namespace
}  // namespace vosklar

namespace vosklar {
namespace {

// A grade without a line of its own runs on no other grade's ratings: it is refused, and the
// lines of its type are named; a number the list knows nothing of is refused as before.
TEST(SetupRun, AGradeWithoutALineOfItsOwnIsRefused) {
  ValveList list;
  ASSERT_EQ(
      read_valve_file("6L6GC 250 250 -14 6.3 max-watts=30\n6L6 250 250 -14 6.3 max-watts=19\n",
                      "valves.txt", list),
      "");
  EXPECT_EQ(setup_run(options({"--valve", "6L6GB"}), list).error,
            "no line for the 6L6GB in the valve files, and another grade's ratings are not its "
            "own: of its type they hold 6L6GC, 6L6 (a line in your own valves.txt adds it; "
            "--list-valves lists them)");
  EXPECT_EQ(setup_run(options({"--valve", "6L6G"}), list).valve, "6L6");
  EXPECT_EQ(setup_run(options({"--valve", "KT77"}), list).error,
            "no valve KT77 in the valve files (--list-valves lists them)");
}

}  // namespace
}  // namespace vosklar
