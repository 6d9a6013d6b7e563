#include "plot/svg_plot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/sweep_logs.hpp"

namespace vosklar {
namespace {

bool have_program(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

Plot family_plot(std::string_view plan, std::string valve = "12AX7") {
  const LogReading reading = read_log_text(testing::sweep_log(plan, testing::triode_ma), "a.csv",
                                           default_tester_profile());
  EXPECT_EQ(reading.error, "");
  Plot plot;
  plot.valve = std::move(valve);
  plot.date = "2026-12-31";
  plot.axes = choose_axes(reading.table);
  plot.families.push_back({"a.csv", curves_of(reading.table, plot.axes), false});
  return plot;
}

class SvgFile : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& svg) {
    std::filesystem::create_directories(dir_);
    std::string path = (dir_ / "plot.svg").string();
    std::ofstream(path) << svg;
    return path;
  }
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("vosklar-svg-" + std::to_string(getpid()));
};

TEST_F(SvgFile, AFamilyIsWellFormedAndDraws) {
  const std::string svg = render_svg(family_plot("anode=0:400:20,grid=-4:0:0.5"));
  EXPECT_EQ(testing::count_of(svg, "<path class=\"curve\""), 9u);
  EXPECT_EQ(testing::count_of(svg, "class=\"curve-label\""), 9u);
  for (const char* text :
       {">12AX7: anode characteristic<", ">2026-12-31<", ">Anode_1 voltage, measured (V)<",
        ">anode current (mA)<", ">grid -4 V<", ">grid -0.5 V<", ">grid 0 V<", ">400<", ">0<"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  // Self-contained: nothing is fetched when the picture is opened.
  EXPECT_EQ(svg.find("href"), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);

  const std::string path = write(svg);
  if (!have_program("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
  if (!have_program("rsvg-convert")) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  const std::string png = path + ".png";
  ASSERT_EQ(std::system(("rsvg-convert -o " + png + " " + path).c_str()), 0);
  std::ifstream in(png, std::ios::binary);
  char signature[8] = {};
  in.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

TEST_F(SvgFile, TransferPlotAlongTheGrid) {
  const std::string svg = render_svg(family_plot("grid=-4:0:0.25", ""));
  EXPECT_EQ(testing::count_of(svg, "<path class=\"curve\""), 1u);
  EXPECT_NE(svg.find(">valve: transfer characteristic<"), std::string::npos);
  EXPECT_NE(svg.find(">grid setpoint (V)<"), std::string::npos);
  EXPECT_NE(svg.find(">-4.0<"), std::string::npos);  // the axis spans the swept grid values
  // One curve needs no label of its own.
  EXPECT_EQ(testing::count_of(svg, "class=\"curve-label\""), 0u);
}

// A valve's name and a log's file name are the user's bytes, in whatever encoding they were
// typed: the picture is still XML (escaped, UTF-8, nothing XML forbids) that a reader takes.
TEST_F(SvgFile, NamesFromTheUserAreEscapedAndMadeUtf8) {
  Plot plot = family_plot("anode=0:400:100", "A&B <\"x\">\x01 R\xF6hre");  // Latin-1 o-umlaut
  plot.families.push_back(plot.families.front());
  plot.families.back().name = "b\xE4se \xC3\xA4.csv";  // Latin-1, then the same in UTF-8
  plot.families.back().dashed = true;
  plot.date = "2026\xEF\xBF\xBE";  // U+FFFE: UTF-8, but no XML character
  const std::string svg = render_svg(plot);
  EXPECT_NE(svg.find(">A&amp;B &lt;&quot;x&quot;&gt; R\xEF\xBF\xBDhre: anode"), std::string::npos);
  EXPECT_NE(svg.find(">b\xEF\xBF\xBDse \xC3\xA4.csv<"), std::string::npos);
  EXPECT_NE(svg.find(">2026<"), std::string::npos);
  const std::string path = write(svg);
  if (!have_program("xmllint")) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
}

// Where a point is drawn follows from its value: 0 to 400 V across the plot area (x 80 to 660)
// and 0 to 8 mA up it (y 490 to 60), and a point at 6 mA lies level with the tick labelled 6.
TEST(SvgGeometry, APointStandsWhereItsValueIsOnBothAxes) {
  Plot plot;
  plot.families.push_back({"a.csv", {Curve{0, {{0, 0}, {100, 6}, {400, 8}}}}, false});
  const std::string svg = render_svg(plot);
  EXPECT_NE(svg.find(" d=\"M80.0 490.0 L225.0 167.5 L660.0 60.0\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<text x=\"71.0\" y=\"171.5\" text-anchor=\"end\">6</text>"),
            std::string::npos);
  EXPECT_NE(svg.find("<text x=\"225.0\" y=\"510.0\" text-anchor=\"middle\">100</text>"),
            std::string::npos);
}

// The picture's scale as a reader sees it: each axis's tick labels and where they stand.
struct ReadScale {
  double x0 = 0, x_per_value = 0, y0 = 0, y_per_value = 0;
  double x(double value) const { return x0 + value * x_per_value; }
  double y(double value) const { return y0 + value * y_per_value; }
};

ReadScale scale_of(const std::string& svg) {
  // x ticks are centred under the axis, y ticks end left of it, 4 px below their line.
  const std::regex tick(
      R"re(<text x="([-0-9.]+)" y="([-0-9.]+)" text-anchor="(middle|end)">([-0-9.]+)</text>)re");
  std::vector<std::pair<double, double>> xs, ys;  // value, place
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    if (m[3] == "middle")
      xs.emplace_back(std::stod(m[4]), std::stod(m[1]));
    else
      ys.emplace_back(std::stod(m[4]), std::stod(m[2]) - 4);
  }
  ReadScale scale;
  if (xs.size() < 2 || ys.size() < 2) return scale;
  scale.x_per_value = (xs.back().second - xs.front().second) / (xs.back().first - xs.front().first);
  scale.x0 = xs.front().second - xs.front().first * scale.x_per_value;
  scale.y_per_value = (ys.back().second - ys.front().second) / (ys.back().first - ys.front().first);
  scale.y0 = ys.front().second - ys.front().first * scale.y_per_value;
  return scale;
}

std::vector<std::pair<double, double>> path_points(const std::string& d) {
  std::vector<std::pair<double, double>> points;
  const std::regex point(R"re([ML]([-0-9.]+) ([-0-9.]+))re");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), point); it != std::sregex_iterator();
       ++it)
    points.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  return points;
}

std::string path_of_class(const std::string& svg, const std::string& name, std::size_t nth = 0) {
  const std::regex path("<path class=\"" + name + "\"[^>]* d=\"([^\"]*)\"");
  auto it = std::sregex_iterator(svg.begin(), svg.end(), path);
  for (std::size_t i = 0; i < nth && it != std::sregex_iterator(); ++i) ++it;
  return it == std::sregex_iterator() ? std::string() : (*it)[1].str();
}

// Every point drawn stands where its value puts it on the axes the picture labels: a curve's
// points, a line's (the dissipation limit's, cut at the frame), the operating point's ring.
TEST_F(SvgFile, EachPointStandsWhereItsValueIsOnTheLabelledAxes) {
  Plot plot = family_plot("anode=0:300:50,grid=-2:-1:1");
  PlotLine limit{"1 W", {}};
  for (double anode = 2; anode <= 400; anode += 2) limit.points.push_back({anode, 1000 / anode});
  plot.lines.push_back(limit);
  plot.marks.push_back({"operating point", {250, 1.2}});
  const std::string svg = render_svg(plot);
  const ReadScale scale = scale_of(svg);
  ASSERT_GT(scale.x_per_value, 0);
  ASSERT_LT(scale.y_per_value, 0);  // up the page

  const Curve& curve = plot.families.front().curves.front();
  const auto drawn = path_points(path_of_class(svg, "curve"));
  ASSERT_EQ(drawn.size(), curve.points.size());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    EXPECT_NEAR(drawn[i].first, scale.x(curve.points[i].x), 0.15) << i;
    EXPECT_NEAR(drawn[i].second, scale.y(curve.points[i].y), 0.15) << i;
  }

  const auto line = path_points(path_of_class(svg, "line"));
  ASSERT_EQ(line.size(), limit.points.size());
  for (const auto& [px, py] : line) {
    const double volts = (px - scale.x0) / scale.x_per_value;
    const double ma = (py - scale.y0) / scale.y_per_value;
    EXPECT_NEAR(volts * ma, 1000, 0.01 * 1000 + 1.0 * std::fabs(volts)) << volts;
  }
  EXPECT_NE(svg.find("clip-path=\"url(#frame)\""), std::string::npos);
  EXPECT_NE(svg.find(">1 W</text>"), std::string::npos);

  std::smatch ring;
  ASSERT_TRUE(std::regex_search(
      svg, ring, std::regex(R"re(<circle class="mark" cx="([-0-9.]+)" cy="([-0-9.]+)")re")));
  EXPECT_NEAR(std::stod(ring[1]), scale.x(250), 0.15);
  EXPECT_NEAR(std::stod(ring[2]), scale.y(1.2), 0.15);
  EXPECT_NE(svg.find(">operating point</text>"), std::string::npos);
}

TEST(TickStep, RoundStepsOfOneTwoOrFive) {
  EXPECT_EQ(tick_step(0, 400, 8), 50);
  EXPECT_EQ(tick_step(0, 30, 8), 5);
  EXPECT_EQ(tick_step(-4, 0, 8), 0.5);
  EXPECT_DOUBLE_EQ(tick_step(0, 1.2, 8), 0.2);
}

}  // namespace
}  // namespace vosklar
