#include "plot/svg_plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

namespace layout {
constexpr double width = 960;
constexpr double height = 560;
constexpr double left = 80;  // the plot area, inside the axes
constexpr double right = 660;
constexpr double top = 60;
constexpr double bottom = 490;
constexpr double legend_x = 720;  // the curves' end labels stand between the frame and it
constexpr double legend_row = 18;
constexpr double label_size = 12;
constexpr double margin = 8;  // kept free at the picture's right edge
}  // namespace layout

// The dash patterns: a compared sweep or a model dashed, a screen current dotted.
constexpr const char* dashes = "6 4";
constexpr const char* dots = "2 3";

const char* pattern_of(const PlotFamily& family) {
  return family.dotted ? dots : family.dashed ? dashes : nullptr;
}

struct Box {
  double x0, y0, x1, y1;
};

// The box a label's text takes: from its baseline up by its size, and a fifth of it below.
Box text_box(double x, double baseline, std::string_view text, double size, bool anchored_end) {
  const double w = text_width(text, size);
  const double left = anchored_end ? x - w : x;
  return {left, baseline - size, left + w, baseline + 0.2 * size};
}

bool overlap(const Box& a, const Box& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

bool inside_box(const Box& b, double x, double y) {
  return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
}

// Whether the segment from (ax, ay) to (bx, by) passes through the box.
bool crosses(const Box& box, double ax, double ay, double bx, double by) {
  if (inside_box(box, ax, ay) || inside_box(box, bx, by)) return true;
  const auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
    return (qx - px) * (ry - py) - (qy - py) * (rx - px);
  };
  const auto segments_meet = [&](double cx, double cy, double dx, double dy) {
    const double d1 = side(ax, ay, bx, by, cx, cy), d2 = side(ax, ay, bx, by, dx, dy);
    const double d3 = side(cx, cy, dx, dy, ax, ay), d4 = side(cx, cy, dx, dy, bx, by);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0));
  };
  return segments_meet(box.x0, box.y0, box.x1, box.y0) ||
         segments_meet(box.x1, box.y0, box.x1, box.y1) ||
         segments_meet(box.x1, box.y1, box.x0, box.y1) ||
         segments_meet(box.x0, box.y1, box.x0, box.y0);
}

using Polyline = std::vector<std::pair<double, double>>;

bool crosses(const Box& box, const Polyline& line) {
  for (std::size_t i = 1; i < line.size(); ++i)
    if (crosses(box, line[i - 1].first, line[i - 1].second, line[i].first, line[i].second))
      return true;
  return false;
}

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

// The lines, cut at the frame, each labelled beside itself where its label crosses no line
// and no other label: above and right of a point along it, else below and left (a falling line,
// as a load line and the dissipation limit are, passes clear of both); the marks as rings with
// their labels.
void overlays(std::string& svg, const Plot& plot, const Scale& scale) {
  if (plot.lines.empty() && plot.marks.empty()) return;
  std::vector<Polyline> drawn;
  for (const PlotLine& line : plot.lines) {
    Polyline points;
    std::string d;
    for (const CurvePoint& p : line.points) {
      points.emplace_back(scale.px(p.x), scale.py(p.y));
      d += (d.empty() ? "M" : " L") + number(scale.px(p.x)) + " " + number(scale.py(p.y));
    }
    drawn.push_back(std::move(points));
    svg +=
        "<path class=\"line\" fill=\"none\" stroke=\"#555\" stroke-width=\"1.5\" "
        "clip-path=\"url(#frame)\" d=\"" +
        d + "\"/>\n";
  }
  // A mark's label right of it, or left where it would run out of the frame into the curves'
  // names.
  const auto mark_label_left = [&](const PlotMark& mark) {
    return scale.px(mark.at.x) + 8 + text_width(mark.label, layout::label_size) > layout::right;
  };
  std::vector<Box> taken;
  for (const PlotMark& mark : plot.marks) {
    const double cx = scale.px(mark.at.x), cy = scale.py(mark.at.y);
    const bool left = mark_label_left(mark);
    taken.push_back({cx - 7, cy - 7, cx + 7, cy + 7});
    taken.push_back(text_box(left ? cx - 8 : cx + 8, cy - 8, mark.label, layout::label_size, left));
  }
  const Box frame{layout::left, layout::top, layout::right, layout::bottom};
  const auto fits = [&](const Box& b) {
    if (b.x0 < frame.x0 || b.x1 > frame.x1 || b.y0 < frame.y0 || b.y1 > frame.y1) return false;
    for (const Polyline& line : drawn)
      if (crosses(b, line)) return false;
    for (const Box& other : taken)
      if (overlap(b, other)) return false;
    return true;
  };
  for (std::size_t n = 0; n < plot.lines.size(); ++n) {
    const std::string& label = plot.lines[n].label;
    const Polyline& line = drawn[n];
    if (label.empty() || line.empty()) continue;
    // Places along the line every few pixels, from its start.
    std::optional<Box> chosen;
    bool end_anchored = false;
    double tx = 0, ty = 0;
    for (std::size_t i = 0; i + 1 < line.size() && !chosen; ++i) {
      const auto [ax, ay] = line[i];
      const auto [bx, by] = line[i + 1];
      const int steps = std::max(1, static_cast<int>(std::hypot(bx - ax, by - ay) / 6));
      for (int k = 0; k < steps && !chosen; ++k) {
        const double x = ax + (bx - ax) * k / steps, y = ay + (by - ay) * k / steps;
        if (!inside_box(frame, x, y)) continue;
        for (const bool end : {false, true}) {
          const double lx = end ? x - 6 : x + 6, ly = end ? y + 16 : y - 6;
          const Box b = text_box(lx, ly, label, layout::label_size, end);
          if (!fits(b)) continue;
          chosen = b;
          end_anchored = end;
          tx = lx;
          ty = ly;
          break;
        }
      }
    }
    if (!chosen) {
      // Nowhere clear: beside its first point inside the frame, as near as it gets.
      const auto first = std::find_if(line.begin(), line.end(), [&](const auto& p) {
        return inside_box(frame, p.first, p.second);
      });
      if (first == line.end()) continue;
      tx = first->first + 6;
      ty = std::max(first->second, layout::top + 12);
      chosen = text_box(tx, ty, label, layout::label_size, false);
    }
    taken.push_back(*chosen);
    svg += "<text class=\"line-label\" x=\"" + number(tx) + "\" y=\"" + number(ty) + "\"" +
           (end_anchored ? " text-anchor=\"end\"" : "") + " font-size=\"12\" fill=\"#555\">" +
           escaped(label) + "</text>\n";
  }
  for (const PlotMark& mark : plot.marks) {
    svg += "<circle class=\"mark\" cx=\"" + number(scale.px(mark.at.x)) + "\" cy=\"" +
           number(scale.py(mark.at.y)) +
           "\" r=\"5\" fill=\"none\" stroke=\"black\" "
           "stroke-width=\"2\"/>\n";
    const bool left = mark_label_left(mark);
    svg += "<text class=\"mark-label\" x=\"" + number(scale.px(mark.at.x) + (left ? -8 : 8)) +
           "\" y=\"" + number(scale.py(mark.at.y) - 8) + "\"" +
           (left ? " text-anchor=\"end\"" : "") + " font-size=\"12\">" + escaped(mark.label) +
           "</text>\n";
  }
}

}  // namespace

double text_width(std::string_view text, double size) {
  std::size_t characters = 0;
  for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return 0.6 * size * static_cast<double>(characters);
}

double tick_step(double low, double high, int wanted) {
  const double span = std::max(high - low, 1e-9);
  const double rough = span / std::max(wanted, 1);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (double factor : {1.0, 2.0, 5.0})
    if (factor * power >= rough) return factor * power;
  return 10 * power;
}

std::string render_svg(const Plot& plot) {
  // The current from 0 up: a reading a step below 0 near cut-off is no current, and an axis
  // run down to it shows nothing there. What lies below is cut at the frame.
  Range x{1e300, -1e300}, y{0, -1e300};
  for (const PlotFamily& family : plot.families)
    for (const Curve& curve : family.curves)
      for (const CurvePoint& p : curve.points) {
        x = {std::min(x.low, p.x), std::max(x.high, p.x)};
        y.high = std::max(y.high, p.y);
      }
  for (const PlotMark& mark : plot.marks) {
    x = {std::min(x.low, mark.at.x), std::max(x.high, mark.at.x)};
    y.high = std::max(y.high, mark.at.y);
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
                            kind_title(plot.axes) + (plot.held.empty() ? "" : " at " + plot.held);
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

  svg += "<clipPath id=\"frame\"><rect x=\"" + number(layout::left) + "\" y=\"" +
         number(layout::top) + "\" width=\"" + number(layout::right - layout::left) +
         "\" height=\"" + number(layout::bottom - layout::top) + "\"/></clipPath>\n";
  // Curves of the same parameter value share their colour across the families compared.
  std::vector<float> parameters;
  auto colour_of = [&](float parameter) {
    std::size_t at = 0;
    while (at < parameters.size() && parameters[at] != parameter) ++at;
    if (at == parameters.size()) parameters.push_back(parameter);
    return palette[at % palette.size()];
  };
  // The legend's texts wrap within the picture: a model's name holds its file's.
  const auto legend_lines = [](const std::string& text) {
    const auto most = static_cast<std::size_t>(
        (layout::width - layout::margin - layout::legend_x - 30) / (0.6 * layout::label_size));
    return wrap_words(text, most);
  };
  struct EndLabel {
    double x, y;
    std::string text;
    const char* colour;
  };
  std::vector<EndLabel> ends;
  double legend_y = layout::top + 6;
  for (const PlotFamily& family : plot.families) {
    const char* pattern = pattern_of(family);
    const std::string dash =
        pattern ? std::string(" stroke-dasharray=\"") + pattern + "\"" : std::string();
    if (plot.families.size() > 1) {
      svg += "<line class=\"family-sample\" x1=\"" + number(layout::legend_x) + "\" y1=\"" +
             number(legend_y - 4) + "\" x2=\"" + number(layout::legend_x + 24) + "\" y2=\"" +
             number(legend_y - 4) + "\" stroke=\"#444\" stroke-width=\"2\"" + dash + "/>\n";
      for (const std::string& line : legend_lines(family.name)) {
        svg += "<text class=\"family-label\" x=\"" + number(layout::legend_x + 30) + "\" y=\"" +
               number(legend_y) + "\" font-size=\"12\">" + escaped(line) + "</text>\n";
        legend_y += layout::legend_row;
      }
    }
    for (const Curve& curve : family.curves) {
      const char* colour = colour_of(curve.parameter);
      std::string d;
      for (const CurvePoint& p : curve.points)
        d += (d.empty() ? "M" : " L") + number(scale.px(p.x)) + " " + number(scale.py(p.y));
      svg += "<path class=\"curve\" fill=\"none\" stroke=\"" + std::string(colour) +
             "\" stroke-width=\"2\"" + dash + " clip-path=\"url(#frame)\" d=\"" + d + "\"/>\n";
      if (plot.axes.parameter && !pattern) {
        svg += "<text class=\"curve-label\" x=\"" + number(layout::legend_x) + "\" y=\"" +
               number(legend_y) + "\" font-size=\"12\" fill=\"" + colour + "\">" +
               escaped(parameter_label(*plot.axes.parameter, curve.parameter)) + "</text>\n";
        legend_y += layout::legend_row;
        if (family.curves.size() > 1 && !curve.points.empty())
          ends.push_back(
              {scale.px(curve.points.back().x) + 4,
               std::clamp(scale.py(curve.points.back().y) + 4, layout::top + 12, layout::bottom),
               volts_text(curve.parameter) + " V", colour});
      }
    }
  }
  // Each curve named at its end as well, right of its last point; where ends meet (the curves
  // near cut-off all end at the foot of the picture) the names stand one above the other.
  std::sort(ends.begin(), ends.end(),
            [](const EndLabel& a, const EndLabel& b) { return a.y > b.y; });
  for (std::size_t i = 1; i < ends.size(); ++i)
    for (std::size_t k = 0; k < i; ++k)
      if (std::fabs(ends[i].x - ends[k].x) < 40 && ends[k].y - ends[i].y < layout::label_size)
        ends[i].y = ends[k].y - layout::label_size;
  for (const EndLabel& end : ends)
    svg += "<text class=\"curve-end\" x=\"" + number(end.x) + "\" y=\"" + number(end.y) +
           "\" font-size=\"12\" fill=\"" + end.colour + "\">" + escaped(end.text) + "</text>\n";
  overlays(svg, plot, scale);
  svg += "</svg>\n";
  return svg;
}

}  // namespace vosklar
