#include "plot/svg_plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/text.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

namespace layout {
constexpr double width = 860;
constexpr double height = 560;
constexpr double left = 80;  // the plot area, inside the axes
constexpr double right = 660;
constexpr double top = 60;
constexpr double bottom = 490;
constexpr double legend_x = 680;
constexpr double legend_row = 18;
}  // namespace layout

// Distinct on white and for the common kinds of colour blindness: Okabe and Ito's colours
// without their yellow, then Tol's darker ones, so that a family of a dozen curves needs no
// colour twice.
constexpr std::array<const char*, 12> palette{"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                              "#E69F00", "#56B4E9", "#000000", "#882255",
                                              "#44AA99", "#999933", "#332288", "#AA4499"};

// Text from outside (a valve's name, a log's file name, its date) as XML takes it: valid UTF-8,
// a byte of Latin-1 or any other that is no UTF-8 made U+FFFD, and what XML 1.0 forbids (control
// characters, U+FFFE and U+FFFF) left out.
std::string escaped(std::string_view text) {
  const std::string utf8 = as_utf8(text);
  std::string out;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t code_point = 0;
    const std::size_t length = utf8_sequence(utf8, at, code_point);
    const std::string_view character = std::string_view(utf8).substr(at, length);
    at += length;
    switch (code_point) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        if ((code_point >= 0x20 || code_point == '\t') && code_point != 0xFFFE &&
            code_point != 0xFFFF)
          out += character;
    }
  }
  return out;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A tick's label with no more decimals than the step needs: 0.5, 1, 1.5, or 100, 200.
std::string tick_label(double value, double step) {
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, std::fabs(value) < step / 1e6 ? 0.0 : value);
  return text;
}

struct Range {
  double low = 0;
  double high = 1;
};

struct Scale {
  Range x, y;
  double px(double value) const {
    return layout::left + (value - x.low) / (x.high - x.low) * (layout::right - layout::left);
  }
  double py(double value) const {
    return layout::bottom - (value - y.low) / (y.high - y.low) * (layout::bottom - layout::top);
  }
};

// Out to the next round tick on both ends, so that the data never touches the frame's edge.
Range rounded(Range range, bool from_zero) {
  if (from_zero) {
    range.low = std::min(range.low, 0.0);
    range.high = std::max(range.high, 0.0);
  }
  if (range.high - range.low < 1e-9) {
    range.low -= 1;
    range.high += 1;
  }
  const double step = tick_step(range.low, range.high, 8);
  return {std::floor(range.low / step + 1e-9) * step, std::ceil(range.high / step - 1e-9) * step};
}

std::string x_title(const CurveAxes& axes) {
  if (!axes.x_supply) return "Anode_1 voltage, measured (V)";
  return std::string(supply_name(*axes.x_supply)) + " setpoint (V)";
}

// Anode current, as a data sheet plots it; a pentode's screen current is a family beside it.
std::string y_title() { return "anode current (mA)"; }

std::string kind_title(const CurveAxes& axes) {
  if (!axes.x_supply) return "anode characteristic";
  if (*axes.x_supply == Supply::grid) return "transfer characteristic";
  return std::string(supply_name(*axes.x_supply)) + " sweep";
}

void axis_ticks(std::string& svg, const Scale& scale) {
  const double x_step = tick_step(scale.x.low, scale.x.high, 8);
  const double y_step = tick_step(scale.y.low, scale.y.high, 8);
  svg += "<g class=\"ticks\" stroke=\"#ccc\" stroke-width=\"0.5\">\n";
  for (double x = scale.x.low; x <= scale.x.high + x_step / 1e6; x += x_step)
    svg += "<line x1=\"" + number(scale.px(x)) + "\" y1=\"" + number(layout::top) + "\" x2=\"" +
           number(scale.px(x)) + "\" y2=\"" + number(layout::bottom + 5) + "\"/>\n";
  for (double y = scale.y.low; y <= scale.y.high + y_step / 1e6; y += y_step)
    svg += "<line x1=\"" + number(layout::left - 5) + "\" y1=\"" + number(scale.py(y)) +
           "\" x2=\"" + number(layout::right) + "\" y2=\"" + number(scale.py(y)) + "\"/>\n";
  svg += "</g>\n<g class=\"tick-labels\" font-size=\"12\">\n";
  for (double x = scale.x.low; x <= scale.x.high + x_step / 1e6; x += x_step)
    svg += "<text x=\"" + number(scale.px(x)) + "\" y=\"" + number(layout::bottom + 20) +
           "\" text-anchor=\"middle\">" + tick_label(x, x_step) + "</text>\n";
  for (double y = scale.y.low; y <= scale.y.high + y_step / 1e6; y += y_step)
    svg += "<text x=\"" + number(layout::left - 9) + "\" y=\"" + number(scale.py(y) + 4) +
           "\" text-anchor=\"end\">" + tick_label(y, y_step) + "</text>\n";
  svg += "</g>\n";
}

bool inside(const Scale& scale, const CurvePoint& p) {
  return p.x >= scale.x.low && p.x <= scale.x.high && p.y >= scale.y.low && p.y <= scale.y.high;
}

// The lines, cut at the frame, each labelled beside its first point inside it; the marks as
// rings with their labels.
void overlays(std::string& svg, const Plot& plot, const Scale& scale) {
  if (plot.lines.empty() && plot.marks.empty()) return;
  svg += "<clipPath id=\"frame\"><rect x=\"" + number(layout::left) + "\" y=\"" +
         number(layout::top) + "\" width=\"" + number(layout::right - layout::left) +
         "\" height=\"" + number(layout::bottom - layout::top) + "\"/></clipPath>\n";
  for (const PlotLine& line : plot.lines) {
    std::string d;
    for (const CurvePoint& p : line.points)
      d += (d.empty() ? "M" : " L") + number(scale.px(p.x)) + " " + number(scale.py(p.y));
    svg +=
        "<path class=\"line\" fill=\"none\" stroke=\"#555\" stroke-width=\"1.5\" "
        "clip-path=\"url(#frame)\" d=\"" +
        d + "\"/>\n";
    const auto first = std::find_if(line.points.begin(), line.points.end(),
                                    [&](const CurvePoint& p) { return inside(scale, p); });
    if (first != line.points.end() && !line.label.empty())
      svg += "<text class=\"line-label\" x=\"" + number(scale.px(first->x) + 6) + "\" y=\"" +
             number(std::max(scale.py(first->y), layout::top + 12)) +
             "\" font-size=\"12\" fill=\"#555\">" + escaped(line.label) + "</text>\n";
  }
  for (const PlotMark& mark : plot.marks) {
    svg += "<circle class=\"mark\" cx=\"" + number(scale.px(mark.at.x)) + "\" cy=\"" +
           number(scale.py(mark.at.y)) +
           "\" r=\"5\" fill=\"none\" stroke=\"black\" "
           "stroke-width=\"2\"/>\n";
    svg += "<text class=\"mark-label\" x=\"" + number(scale.px(mark.at.x) + 8) + "\" y=\"" +
           number(scale.py(mark.at.y) - 8) + "\" font-size=\"12\">" + escaped(mark.label) +
           "</text>\n";
  }
}

}  // namespace

double tick_step(double low, double high, int wanted) {
  const double span = std::max(high - low, 1e-9);
  const double rough = span / std::max(wanted, 1);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 5.0})
    if (factor * power >= rough) return factor * power;
  return 10 * power;
}

std::string render_svg(const Plot& plot) {
  Range x{1e300, -1e300}, y{0, -1e300};
  for (const PlotFamily& family : plot.families)
    for (const Curve& curve : family.curves)
      for (const CurvePoint& p : curve.points) {
        x = {std::min(x.low, p.x), std::max(x.high, p.x)};
        y = {std::min(y.low, p.y), std::max(y.high, p.y)};
      }
  for (const PlotMark& mark : plot.marks) {
    x = {std::min(x.low, mark.at.x), std::max(x.high, mark.at.x)};
    y = {std::min(y.low, mark.at.y), std::max(y.high, mark.at.y)};
  }
  if (x.low > x.high) x = {0, 1};
  if (y.low > y.high) y = {0, 1};
  // The anode's picture starts at 0 V; a transfer plot spans the grid values swept.
  const Scale scale{rounded(x, !plot.axes.x_supply), rounded(y, true)};

  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      number(layout::width) + "\" height=\"" + number(layout::height) + "\" viewBox=\"0 0 " +
      number(layout::width) + " " + number(layout::height) +
      "\" font-family=\"sans-serif\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  const std::string title = (plot.valve.empty() ? std::string("valve") : plot.valve) +
                            (plot.label.empty() ? "" : " " + plot.label) + ": " +
                            kind_title(plot.axes);
  svg += "<text class=\"title\" x=\"" + number(layout::left) + "\" y=\"32\" font-size=\"20\">" +
         escaped(title) + "</text>\n";
  svg += "<text class=\"date\" x=\"" + number(layout::right) +
         "\" y=\"32\" font-size=\"14\" text-anchor=\"end\">" + escaped(plot.date) + "</text>\n";

  axis_ticks(svg, scale);
  svg += "<g class=\"axes\" stroke=\"black\" stroke-width=\"1.5\">\n";
  svg += "<line x1=\"" + number(layout::left) + "\" y1=\"" + number(layout::bottom) + "\" x2=\"" +
         number(layout::right) + "\" y2=\"" + number(layout::bottom) + "\"/>\n";
  svg += "<line x1=\"" + number(layout::left) + "\" y1=\"" + number(layout::bottom) + "\" x2=\"" +
         number(layout::left) + "\" y2=\"" + number(layout::top) + "\"/>\n</g>\n";
  svg += "<text class=\"x-title\" x=\"" + number((layout::left + layout::right) / 2) + "\" y=\"" +
         number(layout::bottom + 45) + "\" font-size=\"14\" text-anchor=\"middle\">" +
         escaped(x_title(plot.axes)) + "</text>\n";
  svg +=
      "<text class=\"y-title\" x=\"0\" y=\"0\" font-size=\"14\" text-anchor=\"middle\" "
      "transform=\"translate(24 " +
      number((layout::top + layout::bottom) / 2) + ") rotate(-90)\">" + escaped(y_title()) +
      "</text>\n";

  // Curves of the same parameter value share their colour across the families compared.
  std::vector<float> parameters;
  auto colour_of = [&](float parameter) {
    std::size_t at = 0;
    while (at < parameters.size() && parameters[at] != parameter) ++at;
    if (at == parameters.size()) parameters.push_back(parameter);
    return palette[at % palette.size()];
  };
  double legend_y = layout::top + 6;
  for (const PlotFamily& family : plot.families) {
    if (plot.families.size() > 1) {
      svg += "<line x1=\"" + number(layout::legend_x) + "\" y1=\"" + number(legend_y - 4) +
             "\" x2=\"" + number(layout::legend_x + 24) + "\" y2=\"" + number(legend_y - 4) +
             "\" stroke=\"#444\" stroke-width=\"2\"" +
             (family.dashed ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
      svg += "<text class=\"family-label\" x=\"" + number(layout::legend_x + 30) + "\" y=\"" +
             number(legend_y) + "\" font-size=\"12\">" + escaped(family.name) + "</text>\n";
      legend_y += layout::legend_row;
    }
    for (const Curve& curve : family.curves) {
      const char* colour = colour_of(curve.parameter);
      std::string d;
      for (const CurvePoint& p : curve.points)
        d += (d.empty() ? "M" : " L") + number(scale.px(p.x)) + " " + number(scale.py(p.y));
      svg += "<path class=\"curve\" fill=\"none\" stroke=\"" + std::string(colour) +
             "\" stroke-width=\"2\"" + (family.dashed ? " stroke-dasharray=\"6 4\"" : "") +
             " d=\"" + d + "\"/>\n";
      if (plot.axes.parameter && !family.dashed) {
        svg += "<text class=\"curve-label\" x=\"" + number(layout::legend_x) + "\" y=\"" +
               number(legend_y) + "\" font-size=\"12\" fill=\"" + colour + "\">" +
               escaped(parameter_label(*plot.axes.parameter, curve.parameter)) + "</text>\n";
        legend_y += layout::legend_row;
      }
    }
  }
  overlays(svg, plot, scale);
  svg += "</svg>\n";
  return svg;
}

}  // namespace vosklar
