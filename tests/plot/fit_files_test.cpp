/*
 * Drives fit_log_file and grid_warning end to end on simulated valve sweeps. logged_sweep makes
 * the log's text, the fixture writes it to a scratch folder, and the functions under test get its
 * path. Their status, text and error are then checked, and the files they wrote are read back,
 * parsed by read_spice_law or run in ngspice. Status 0 goes with a fit, 1 with a log that was read
 * but not fitted, 2 with a file that could not be read or written.
 */
#include "plot/fit_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "analysis/spice_model.hpp"
#include "support/command_output.hpp"
#include "support/logged_sweep.hpp"
#include "tester/valve_model.hpp"

namespace vosklar {
namespace {

// googletest builds a new fixture for each test, so the folder is made before each one and removed
// with its contents after it. The tests can therefore reuse names such as 12ax7.csv without seeing
// each other's files.
class FitFiles : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary, closed at the end of its statement, so the text is on disk before
  // the path is returned to a caller that opens it.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }
  // A file that cannot be opened reads as an empty string, so its absence shows up in the caller's
  // next expectation.
  static std::string read(const std::string& file) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf();
    return text.str();
  }
  // The process id keeps test processes running at the same time out of each other's folder.
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("vosklar-fit-" + std::to_string(getpid()));
};

// --fit on a log: what it prints, the model it writes (read back, the same law), the picture;
// the points beyond the valve's 1 W named with their lines.
TEST_F(FitFiles, FitsALogAndWritesItsModelAndPicture) {
  const ValveModel& valve = *find_valve_model("12AX7");
  const std::string log = write("12ax7.csv", logged_sweep(valve, 0, {-3, -2, -1}, 300).text);
  DesignRequest design;
  design.max_watts = 1.0;
  const FitOutcome outcome = fit_log_file(
      {log, path("12ax7.cir"), "12AX7", path("12ax7.svg"), design, {}}, default_tester_profile());
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  const std::string& text = outcome.text;
  EXPECT_TRUE(text.starts_with(log + ": a triode, 12AX7, ")) << text;
  EXPECT_NE(text.find("  rms error "), std::string::npos) << text;
  EXPECT_NE(text.find(" W on the anode, beyond its 1 W\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SPICE model 12AX7 written to " + path("12ax7.cir") + "\n"),
            std::string::npos);
  EXPECT_NE(text.find("plot in " + path("12ax7.svg") + "\n"), std::string::npos);
  // Three curves of 15 points each: a point is either fitted or left out, and none is lost between
  // the two.
  EXPECT_EQ(outcome.family.points.size() + outcome.family.left_out.size(), 45u);
  EXPECT_GT(outcome.family.left_out.size(), 0u);

  const SpiceReading model = read_spice_law(read(path("12ax7.cir")));
  ASSERT_EQ(model.error, "");
  EXPECT_EQ(model.name, "12AX7");
  // The written model differs from the fit only by the digits printed, hence 1e-4. Against the
  // simulated valve the margin is 3 %, since the fit sees only the log's readings.
  EXPECT_NEAR(model.law.mu, outcome.fit.law.mu, 1e-4 * outcome.fit.law.mu);
  EXPECT_NEAR(model.law.kg1, outcome.fit.law.kg1, 1e-4 * outcome.fit.law.kg1);
  EXPECT_NEAR(model.law.mu, valve.law.mu, 0.03 * valve.law.mu);
  const std::string svg = read(path("12ax7.svg"));
  EXPECT_NE(svg.find(">model (fit, rms "), std::string::npos);
  EXPECT_NE(svg.find(">1 W</text>"), std::string::npos);
}

// The model --spice writes, run in plain ngspice at each logged point's anode (and screen)
// voltage and the grid voltage that was set, draws what the log measured: within 3 % wherever
// the current is 0.3 mA or more, and the log's valve gives the model its name.
TEST_F(FitFiles, NgspiceWithTheModelMeetsTheLog) {
  if (!run_command("command -v ngspice >/dev/null").succeeded)
    GTEST_SKIP() << "ngspice not found (apt-get install -y ngspice): the round trip is not run";
  struct Case {
    const char* valve;
    double screen;
    std::initializer_list<double> grids;
  };
  // A screen voltage of 0 marks the triode, which gets neither a screen source nor a screen pin in
  // the deck below.
  const Case cases[] = {{"12AX7", 0, {-3, -2, -1}}, {"EL84", 250, {-12, -9, -6}}};
  for (const Case& c : cases) {
    const std::string name = c.valve;
    const std::string log =
        write(name + ".csv", logged_sweep(*find_valve_model(c.valve), c.screen, c.grids, 300).text);
    const FitOutcome fit =
        fit_log_file({log, path(name + ".cir"), name, "", {}, {}}, default_tester_profile());
    ASSERT_EQ(fit.status, 0) << fit.error;
    const LogReading reading = read_log_file(log, default_tester_profile());
    ASSERT_EQ(reading.error, "");
    // SPICE takes a deck's first line as its title, so the .include must not come first.
    std::string deck = "* " + name + " at the log's points\n.include " + path(name + ".cir") + "\n";
    std::string prints;
    std::vector<double> logged;
    for (const LogRecord& record : sweep_points_of(reading.table).records) {
      const FitPoint p = fit_point_of(record);
      if (p.anode_ma < 0.3) continue;
      // Numbered by the points kept, not by the records, so that source VA0 belongs to logged[0]
      // even when earlier points were skipped.
      const std::string n = std::to_string(logged.size());
      logged.push_back(p.anode_ma);
      deck += "VA" + n + " a" + n + " 0 DC " + std::to_string(p.anode_volts) + "\n";
      deck += "VG" + n + " g" + n + " 0 DC " + std::to_string(set_grid_volts(record)) + "\n";
      if (c.screen > 0) {
        deck += "VS" + n + " s" + n + " 0 DC " + std::to_string(p.screen_volts) + "\n";
        deck += "X" + n + " a" + n + " s" + n + " g" + n + " 0 " + name + "\n";
      } else {
        deck += "X" + n + " a" + n + " g" + n + " 0 " + name + "\n";
      }
      // SPICE counts a source's current as positive into its plus terminal, so a source feeding
      // the anode reads negative; the minus turns it round.
      prints += "print -i(VA" + n + ")\n";
    }
    // Without enough points the comparison below could pass having compared next to nothing.
    ASSERT_GT(logged.size(), 10u);
    // Each point has its own nodes and sources, so one op solves them all.
    write(name + "-points.cir", deck + ".control\nop\n" + prints + ".endc\n.end\n");
    const std::string output =
        run_command("ngspice -b " + path(name + "-points.cir") + " 2>&1").output;
    for (std::size_t i = 0; i < logged.size(); ++i) {
      std::smatch match;
      // ngspice prints the names in lower case. The closing bracket after the number keeps point 1
      // from matching point 10.
      const std::regex line("-i\\(va" + std::to_string(i) + "\\) = ([-+0-9.eE]+)");
      ASSERT_TRUE(std::regex_search(output, match, line)) << output;
      // ngspice gives amperes, the log milliamperes.
      EXPECT_NEAR(std::stod(match[1]) * 1000, logged[i], 0.03 * logged[i])
          << name << " point " << i << "\n"
          << output;
    }
  }
}

// A log whose grid reading strays more than a step from the grid set is said by --fit and by
// --plot, naming the first such line; one that keeps within a step says nothing.
TEST_F(FitFiles, AGridReadingOffTheGridSetIsWarnedOf) {
  const LoggedSweep sweep = logged_sweep(*find_valve_model("12AX7"), 0, {-2, -1}, 100);
  const std::string good = write("good.csv", sweep.text);
  EXPECT_EQ(grid_warning(good, default_tester_profile()), "");
  std::string text = sweep.text;
  // The first point's negative reading (the eighth field) three steps deeper.
  const std::size_t line = text.find('\n') + 1;
  std::size_t field = line;
  // Each pass steps over one comma, so eleven passes end at the start of the line's twelfth value.
  for (int i = 0; i < 11; ++i) field = text.find(',', field) + 1;
  const std::size_t end = text.find(',', field);
  const int raw = std::stoi(text.substr(field, end - field));
  text.replace(field, end - field, std::to_string(raw - 3));
  const std::string bad = write("bad.csv", text);
  const std::string warning = grid_warning(bad, default_tester_profile());
  EXPECT_TRUE(warning.starts_with(
      "warning: " + bad +
      ": 1 point whose grid reading is more than a step off the grid "
      "set, drawn at the grid set (line 2: anode 19.9 V, grid -2 V: the grid reads "))
      << warning;
  const FitOutcome fit = fit_log_file({bad, "", "", "", {}, {}}, default_tester_profile());
  EXPECT_NE(fit.text.find("  warning: 1 point whose grid reading is more than a step off"),
            std::string::npos)
      << fit.text;
}

TEST_F(FitFiles, SaysWhyThereIsNoModel) {
  const std::string one_curve =
      write("one.csv", logged_sweep(*find_valve_model("12AX7"), 0, {-2}, 300).text);
  const FitOutcome unfit =
      fit_log_file({one_curve, path("one.cir"), "", "", {}, {}}, default_tester_profile());
  EXPECT_EQ(unfit.status, 1);
  EXPECT_EQ(unfit.text, one_curve + ": a triode, 15 points, no fit\n");
  EXPECT_EQ(unfit.error,
            one_curve + ": one grid voltage only: a fit needs a family of two curves at least");
  EXPECT_FALSE(std::filesystem::exists(path("one.cir")));

  const FitOutcome missing =
      fit_log_file({path("none.csv"), "", "", "", {}, {}}, default_tester_profile());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.error, path("none.csv") + ": No such file or directory");

  // Two grid voltages are enough for a fit, so what fails here is the writing: SetUp makes only
  // the scratch folder, not the folders below it.
  const std::string log =
      write("12ax7.csv", logged_sweep(*find_valve_model("12AX7"), 0, {-2, -1}, 300).text);
  const FitOutcome unwritten = fit_log_file(
      {log, path("no/such/folder/12ax7.cir"), "12AX7", "", {}, {}}, default_tester_profile());
  EXPECT_EQ(unwritten.status, 2);
  EXPECT_NE(unwritten.error.find("no/such/folder/12ax7.cir"), std::string::npos) << unwritten.error;
}

}  // namespace
}  // namespace vosklar
