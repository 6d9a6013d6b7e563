#include "plot/plot_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "support/sweep_logs.hpp"

namespace vosklar {
namespace {

struct PlotFiles : ::testing::Test {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vosklar-plots-" + std::to_string(getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const char* name, const std::string& text = {}) {
    std::string path = (dir / name).string();
    if (!text.empty()) std::ofstream(path) << text;
    return path;
  }
};

constexpr const char* plan = "anode=0:300:50,grid=-2:0:1";

TEST_F(PlotFiles, APlotFromALogDatedByItsFirstRecord) {
  const std::string log = file("a.csv", testing::sweep_log(plan, testing::triode_ma));
  const std::string svg = file("a.svg");
  ASSERT_EQ(plot_log_file(log, svg, "12AX7", default_tester_profile()), "");
  const std::string text = read_input(svg).text;
  EXPECT_EQ(testing::count_of(text, "<path class=\"curve\""), 3u);
  EXPECT_NE(text.find(">2026-12-31<"), std::string::npos);
  EXPECT_NE(text.find(">12AX7: anode characteristic<"), std::string::npos);

  EXPECT_EQ(plot_log_file(file("missing.csv"), svg, "", default_tester_profile()),
            file("missing.csv") + ": No such file or directory");
  const std::string empty = file("empty.csv", std::string(testing::current_header) + "\n");
  EXPECT_EQ(plot_log_file(empty, svg, "", default_tester_profile()),
            empty + ": no measurement to plot");
  EXPECT_EQ(plot_log_file(log, (dir / "no" / "x.svg").string(), "", default_tester_profile()),
            (dir / "no" / "x.svg").string() + ": No such file or directory");
}

// A pentode's log written now, in its own columns: the picture drawn from it alone is titled
// with the valve and the label its records carry and the screen voltage it was held at, and
// shows the screen current dotted beside the anode current.
TEST_F(PlotFiles, APentodesLogAloneIsTitledWithItsValveAndShowsItsScreenCurrent) {
  std::string text = log_header() + "\n";
  for (long point = 1; point <= 4; ++point) {
    LogRecord r;
    r.time = "2026-12-31T09:00:00.000+00:00";
    r.command = "02";
    r.point = point;
    r.valve = "EL84";
    r.label = "socket 2";
    r.setpoint_v = {50.0f * static_cast<float>(point), 250, -8, 6.3f};
    for (Supply supply : all_supplies) {
      const auto at = static_cast<std::size_t>(supply);
      r.codes[at] = std::lround(converter_code(supply, r.setpoint_v[at]));
    }
    // Anode_1 in steps of 400/1024 V; 22 mA from the cathode, the screen's share falling.
    r.raw = {r.codes[0], 0, 0, 0, 400 / point, 920, 4506, -164};
    apply_profile(r, default_tester_profile());
    text += record_line(r) + "\n";
  }
  const std::string svg = file("p.svg");
  ASSERT_EQ(plot_log_file(file("p.csv", text), svg, "", default_tester_profile()), "");
  const std::string picture = read_input(svg).text;
  EXPECT_NE(picture.find(">EL84 socket 2: anode characteristic at screen 250 V<"),
            std::string::npos)
      << picture;
  EXPECT_NE(picture.find(">anode current (mA)<"), std::string::npos);
  EXPECT_NE(picture.find(">screen current<"), std::string::npos);
  EXPECT_EQ(testing::count_of(picture, "<path class=\"curve\""), 2u);
  EXPECT_EQ(testing::count_of(picture, "stroke-dasharray"), 2u);  // its curve and its legend
  // The command line's valve stands over the log's.
  ASSERT_EQ(plot_log_file(file("p.csv"), svg, "6BQ5", default_tester_profile()), "");
  EXPECT_NE(read_input(svg).text.find(">6BQ5 socket 2: anode characteristic at screen 250 V<"),
            std::string::npos);
}

TEST_F(PlotFiles, ACompareDrawsBothFamiliesTheSecondDashed) {
  const std::string a = file("a.csv", testing::sweep_log(plan, testing::triode_ma));
  const std::string b = file("b.csv", testing::sweep_log(plan, [](const Setpoints& s) {
                               return 1.05 * testing::triode_ma(s);
                             }));
  const std::string svg = file("ab.svg");
  const CompareFiles result = compare_log_files(a, b, svg, "12AX7", default_tester_profile());
  ASSERT_EQ(result.error, "");
  EXPECT_NE(result.text.find("21 points paired"), std::string::npos) << result.text;
  const std::string text = read_input(svg).text;
  EXPECT_EQ(testing::count_of(text, "<path class=\"curve\""), 6u);
  EXPECT_EQ(testing::count_of(text, "<path class=\"curve\" fill=\"none\" stroke=\"#0072B2\""), 2u)
      << "a curve of one grid value keeps its colour in both families";
  EXPECT_EQ(testing::count_of(text, "stroke-dasharray"),
            4u);  // three curves and the legend's sample
  EXPECT_EQ(testing::count_of(text, "class=\"family-sample\""), 2u);

  EXPECT_EQ(compare_log_files(a, file("none.csv"), "", "", default_tester_profile()).error,
            file("none.csv") + ": No such file or directory");

  // A valve cut off at every point, compared with itself, compares nothing: no success, and no
  // picture of it.
  const std::string cut_off =
      file("off.csv", testing::sweep_log(plan, [](const Setpoints&) { return 0.0; }));
  const std::string none_svg = file("none.svg");
  const CompareFiles nothing =
      compare_log_files(cut_off, cut_off, none_svg, "", default_tester_profile());
  EXPECT_EQ(nothing.error, "no point paired between " + cut_off + " and " + cut_off +
                               " carries enough current: nothing to compare, no picture drawn");
  EXPECT_NE(nothing.text.find("no paired point carries enough current"), std::string::npos)
      << nothing.text;
  EXPECT_FALSE(std::filesystem::exists(none_svg));
}

}  // namespace
}  // namespace vosklar
