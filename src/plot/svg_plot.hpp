#pragma once
#include <string>
#include <vector>

#include "log/curves.hpp"

namespace vosklar {

// One sweep's curves as they are drawn: dashed for the second of two compared sweeps.
struct PlotFamily {
  std::string name;  // the log it came from, for the legend of a comparison
  std::vector<Curve> curves;
  bool dashed = false;
};

// A line over the curves, in the axes' values: a load line, the anode's dissipation limit.
// It is drawn inside the frame only and does not widen the axes.
struct PlotLine {
  std::string label;  // written beside its first point inside the frame
  std::vector<CurvePoint> points;
};

// A point marked over the curves, with its label: the operating point.
struct PlotMark {
  std::string label;
  CurvePoint at;
};

struct Plot {
  std::string valve;  // the valve's name, or empty
  std::string label;  // which valve of its type (a serial number, a socket), or empty
  std::string date;   // YYYY-MM-DD of the measurement
  CurveAxes axes;
  std::vector<PlotFamily> families;
  std::vector<PlotLine> lines;
  std::vector<PlotMark> marks;
};

// A self-contained SVG picture (no scripts, no fonts or files from outside): the axes with
// ticks and units, one path per curve, each labelled with its parameter value, the valve's
// name and the date; the lines and marks over them.
std::string render_svg(const Plot& plot);

// The round steps of an axis from low to high, about `wanted` of them: 1, 2 or 5 times a
// power of ten.
double tick_step(double low, double high, int wanted);

}  // namespace vosklar
