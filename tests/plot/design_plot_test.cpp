#include "plot/design_plot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "analysis/fit_family.hpp"
#include "analysis/model_fit.hpp"
#include "log/log_format.hpp"
#include "plot/plot_files.hpp"
#include "support/logged_sweep.hpp"
#include "tester/valve_model.hpp"

namespace vosklar {
namespace {

// What a picture sets as text, and where: its box as a sans-serif face sets it.
struct SetText {
  std::string cls, text;
  double x0, y0, x1, y1;
};

std::vector<SetText> texts_of(const std::string& svg) {
  std::vector<SetText> texts;
  const std::regex text(
      R"re(<text( class="([^"]*)")? x="([-0-9.]+)" y="([-0-9.]+)"([^>]*)>([^<]*)</text>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    const std::string rest = m[5];
    // A turned text (the current axis's title) stands where its transform puts it.
    if (rest.find("transform") != std::string::npos) continue;
    std::smatch size;
    const double px = std::regex_search(rest, size, std::regex(R"re(font-size="([0-9.]+)")re"))
                          ? std::stod(size[1])
                          : 12;
    const double w = text_width(m[6].str(), px);
    const double x = std::stod(m[3]), y = std::stod(m[4]);
    const bool end = rest.find("text-anchor=\"end\"") != std::string::npos;
    const bool middle = rest.find("text-anchor=\"middle\"") != std::string::npos;
    const double left = end ? x - w : middle ? x - w / 2 : x;
    texts.push_back({m[2], m[6], left, y - px, left + w, y + 0.2 * px});
  }
  return texts;
}

// The points of each path of a class, in the picture's pixels.
std::vector<std::vector<std::pair<double, double>>> paths_of(const std::string& svg,
                                                             const std::string& cls) {
  std::vector<std::vector<std::pair<double, double>>> paths;
  const std::regex path("<path class=\"" + cls + "\"[^>]* d=\"([^\"]*)\"");
  const std::regex point(R"re([ML]([-0-9.]+) ([-0-9.]+))re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator();
       ++it) {
    const std::string d = (*it)[1];
    paths.emplace_back();
    for (auto p = std::sregex_iterator(d.begin(), d.end(), point); p != std::sregex_iterator(); ++p)
      paths.back().emplace_back(std::stod((*p)[1]), std::stod((*p)[2]));
  }
  return paths;
}

// Whether a path passes through a text's box, sampled a pixel apart along it.
bool passes_through(const std::vector<std::pair<double, double>>& path, const SetText& t) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    const auto [ax, ay] = path[i - 1];
    const auto [bx, by] = path[i];
    const int steps = std::max(1, static_cast<int>(std::hypot(bx - ax, by - ay)));
    for (int k = 0; k <= steps; ++k) {
      const double x = ax + (bx - ax) * k / steps, y = ay + (by - ay) * k / steps;
      if (x > t.x0 && x < t.x1 && y > t.y0 && y < t.y1) return true;
    }
  }
  return false;
}

LogTable twelve_ax7_family() {
  const LogReading log =
      read_log_text(logged_sweep(*find_valve_model("12AX7"), 0, {-3, -2, -1}, 300).text,
                    "12ax7.csv", default_tester_profile());
  EXPECT_EQ(log.error, "");
  return log.table;
}

// The operating point sits on the load line, where it meets the valve's curve at the grid
// asked: the model's when there is one, else the measured one between its points; the limit
// holds its watts all along, and the model's curves end where the measured ones do.
TEST(DesignPlot, TheOperatingPointIsWhereTheLoadLineMeetsTheValvesCurve) {
  const ValveModel& valve = *find_valve_model("12AX7");
  const LogTable log = twelve_ax7_family();
  for (bool with_model : {true, false}) {
    const std::string what = with_model ? "with the model" : "from the measured curve";
    Plot plot = plot_of(log, "12AX7");
    DesignRequest design;
    // The model as a fit of the family finds it, from the grid voltages its points measured.
    if (with_model)
      design.model = fit_valve_law(fit_family_of(log, {}, default_tester_profile()).points,
                                   generic_law(ValveKind::triode))
                         .law;
    design.max_watts = 1;
    design.load_ohms = 100e3;
    design.supply_volts = 300;
    design.operating_anode = 250;
    design.operating_grid = -2;
    design.load_ac_ohms = 47e3;
    EXPECT_EQ(add_design(plot, log, design), "") << what;

    ASSERT_EQ(plot.marks.size(), 1u) << what;
    const CurvePoint op = plot.marks.front().at;
    EXPECT_NEAR(op.y, 1000.0 * (300 - op.x) / 100e3, 1e-3) << what;
    const double valve_ma = valve_currents(valve, {op.x, 0, -2, 6.3}).cathode_ma;
    // Within what the fit and the readings' steps allow (the grid read to 0.05 V, a mu of 100).
    EXPECT_NEAR(op.y, valve_ma, 0.03 * valve_ma) << what;
    EXPECT_TRUE(plot.marks.front().label.starts_with("operating point ")) << what;

    ASSERT_EQ(plot.lines.size(), 3u) << what;
    EXPECT_EQ(plot.lines[0].label, "1 W");
    for (const CurvePoint& p : plot.lines[0].points) EXPECT_NEAR(p.x * p.y, 1000.0, 1e-6);
    EXPECT_EQ(plot.lines[1].label, "load 100 k\u03A9 from 300 V");
    ASSERT_EQ(plot.lines[1].points.size(), 2u);
    EXPECT_NEAR(plot.lines[1].points[0].y, 3.0, 1e-9);  // 300 V across 100 kilohms
    EXPECT_NEAR(plot.lines[1].points[1].x, 300.0, 1e-9);
    // The AC load line: through the operating point, 1 mA less for each 47 V more, from the
    // current axis to the voltage axis.
    EXPECT_EQ(plot.lines[2].label, "AC load 47 k\u03A9");
    ASSERT_EQ(plot.lines[2].points.size(), 2u);
    for (const CurvePoint& p : plot.lines[2].points)
      EXPECT_NEAR(p.y - op.y, -(p.x - op.x) / 47.0, 1e-9) << what;
    EXPECT_EQ(plot.lines[2].points[0].x, 0);
    EXPECT_NEAR(plot.lines[2].points[1].y, 0, 1e-9);

    ASSERT_EQ(plot.families.size(), with_model ? 2u : 1u) << what;
    if (!with_model) continue;
    const PlotFamily& model = plot.families[1];
    EXPECT_TRUE(model.dashed);
    ASSERT_EQ(model.curves.size(), plot.families[0].curves.size());
    for (std::size_t c = 0; c < model.curves.size(); ++c) {
      const CurvePoint measured = plot.families[0].curves[c].points.back();
      const CurvePoint drawn = model.curves[c].points.back();
      EXPECT_EQ(model.curves[c].parameter, plot.families[0].curves[c].parameter);
      EXPECT_NEAR(drawn.x, measured.x, 1e-6);
      EXPECT_NEAR(drawn.y, measured.y, 0.04 * measured.y) << "curve " << c;
    }
  }
}

TEST(DesignPlot, ATransferCharacteristicGetsNoneOfIt) {
  const LogReading log = read_log_text(
      "anode_v,screen_v,grid_v,filament_v,raw1,raw6,raw7,point\n"
      "250,0,-3,6.3,640,20,100,1\n250,0,-2,6.3,640,50,250,2\n250,0,-1,6.3,640,90,450,3\n",
      "transfer.csv", default_tester_profile());
  ASSERT_EQ(log.error, "");
  Plot plot = plot_of(log.table, "12AX7");
  ASSERT_TRUE(plot.axes.x_supply);
  // Its anode voltage said where the picture says what it is.
  EXPECT_NE(render_svg(plot).find(">12AX7: transfer characteristic at anode 250 V<"),
            std::string::npos);
  DesignRequest design;
  design.max_watts = 1;
  design.model = generic_law(ValveKind::triode);
  EXPECT_EQ(add_design(plot, log.table, design),
            "a transfer characteristic gets no load line or model");
  EXPECT_TRUE(plot.lines.empty());
  EXPECT_EQ(plot.families.size(), 1u);
}

// The designer's picture of a pentode reads at a glance: rendered by rsvg-convert at its own
// size; the current axis from 0 (a reading a step below 0 near cut-off draws nothing there);
// every text within the picture, a long model name wrapped; no line through a line's label;
// the curves named at their ends apart from each other; the screen current and the model each
// their own pattern, in the legend too.
TEST(DesignPlot, APentodesPictureReadsAtAGlance) {
  const LogReading log =
      read_log_text(logged_sweep(*find_valve_model("EL84"), 250, {-12, -9, -6, -3}, 300).text,
                    "el84.csv", default_tester_profile());
  ASSERT_EQ(log.error, "");
  Plot plot = plot_of(log.table, "EL84");
  DesignRequest design;
  design.model = fit_valve_law(fit_family_of(log.table, {}, default_tester_profile()).points,
                               generic_law(ValveKind::pentode))
                     .law;
  design.model_name = "model EL84 (/home/designer/models/el84-fitted-on-the-bench-2026-12-31.cir)";
  design.max_watts = 12;
  design.load_ohms = 10e3;
  design.supply_volts = 300;
  design.load_ac_ohms = 5e3;
  design.operating_anode = 250;
  design.operating_grid = -6;
  EXPECT_EQ(add_design(plot, log.table, design), "");
  const std::string svg = render_svg(plot);
  const std::vector<SetText> texts = texts_of(svg);
  ASSERT_GT(texts.size(), 20u);

  for (const SetText& t : texts) {
    EXPECT_GE(t.x0, 0) << t.text;
    EXPECT_LE(t.x1, 960) << t.text;
  }
  EXPECT_EQ(svg.find("text-anchor=\"end\">-"), std::string::npos) << "a negative current tick";
  const auto lines = paths_of(svg, "line");
  ASSERT_EQ(lines.size(), 3u);  // the limit, the load line, the AC load line
  int line_labels = 0;
  std::vector<SetText> ends;
  for (const SetText& t : texts) {
    if (t.cls == "curve-end") ends.push_back(t);
    if (t.cls != "line-label") continue;
    ++line_labels;
    for (const auto& line : lines) EXPECT_FALSE(passes_through(line, t)) << t.text;
  }
  EXPECT_EQ(line_labels, 3);
  // The operating point's label stays within the frame, clear of the curves' names.
  for (const SetText& t : texts)
    if (t.cls == "mark-label") {
      EXPECT_LE(t.x1, 660) << t.text;
    }
  EXPECT_EQ(ends.size(), 4u);
  for (std::size_t i = 0; i < ends.size(); ++i)
    for (std::size_t k = i + 1; k < ends.size(); ++k)
      EXPECT_FALSE(ends[i].x0 < ends[k].x1 && ends[k].x0 < ends[i].x1 && ends[i].y0 < ends[k].y1 &&
                   ends[k].y0 < ends[i].y1)
          << ends[i].text << " and " << ends[k].text;
  // The legend's samples: the anode's solid, the screen's dotted, the model's dashed.
  const std::regex sample(
      R"re(<line class="family-sample"[^>]*?( stroke-dasharray="([^"]*)")?/>)re");
  std::vector<std::string> patterns;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), sample); it != std::sregex_iterator();
       ++it)
    patterns.push_back((*it)[2]);
  ASSERT_EQ(patterns.size(), 3u);
  EXPECT_EQ(patterns[0], "");
  EXPECT_NE(patterns[1], "");
  EXPECT_NE(patterns[2], "");
  EXPECT_NE(patterns[1], patterns[2]);

  const std::string path =
      (std::filesystem::temp_directory_path() / ("vosklar-glance-" + std::to_string(getpid())))
          .string();
  std::ofstream(path + ".svg") << svg;
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  ASSERT_EQ(std::system(("rsvg-convert -o " + path + ".png " + path + ".svg").c_str()), 0);
  // The PNG's header: its width and height, big-endian, after the signature and "IHDR".
  std::ifstream png(path + ".png", std::ios::binary);
  unsigned char head[24] = {};
  png.read(reinterpret_cast<char*>(head), sizeof head);
  const auto word = [&](int at) {
    return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
  };
  EXPECT_EQ(word(16), 960);
  EXPECT_EQ(word(20), 560);
  std::filesystem::remove(path + ".svg");
  std::filesystem::remove(path + ".png");
}

}  // namespace
}  // namespace vosklar
