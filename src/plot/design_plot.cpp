#include "plot/design_plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/fit_family.hpp"

namespace vosklar {

namespace {

// The dissipation limit is drawn from here to the supplies' top in steps of this many volts:
// a smooth curve in any picture.
constexpr double limit_from_volts = 1.0;
constexpr double limit_to_volts = 400.0;
constexpr double limit_step_volts = 2.0;
constexpr int model_steps = 100;  // along each model curve
constexpr double same_curve_volts = 0.1;

std::string short_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

std::string ohms_text(double ohms) {
  if (ohms >= 1e6) return short_number(ohms / 1e6) + " M\u03A9";
  if (ohms >= 1e3) return short_number(ohms / 1e3) + " k\u03A9";
  return short_number(ohms) + " \u03A9";
}

float setpoint(const LogRecord& record, Supply supply) {
  return record.setpoint_v[static_cast<std::size_t>(supply)];
}

// The grid and screen voltages the records of a curve measured, on average: those the law was
// fitted against, finer than the setpoints' steps would put them.
FitPoint measured_volts(const LogTable& log, const CurveAxes& axes, float parameter) {
  FitPoint mean;
  int count = 0;
  for (const LogRecord& record : log.records) {
    if (axes.parameter && setpoint(record, *axes.parameter) != parameter) continue;
    const FitPoint p = fit_point_of(record);
    if (std::isnan(p.grid_volts) || std::isnan(p.screen_volts)) continue;
    mean.grid_volts += p.grid_volts;
    mean.screen_volts += p.screen_volts;
    ++count;
  }
  if (count > 0) {
    mean.grid_volts /= count;
    mean.screen_volts /= count;
  }
  return mean;
}

// Where the measured curve at `grid` crosses the load line, or has `anode` on it: by straight
// lines between its points.
std::optional<CurvePoint> on_measured_curve(const Plot& plot, double grid,
                                            const DesignRequest& design) {
  if (plot.families.empty() || plot.axes.parameter != Supply::grid) return std::nullopt;
  // The curve nearest the grid voltage asked, within a few of the grid converter's steps.
  const Curve* nearest = nullptr;
  for (const Curve& curve : plot.families.front().curves)
    if (std::fabs(curve.parameter - grid) <= same_curve_volts &&
        (!nearest || std::fabs(curve.parameter - grid) < std::fabs(nearest->parameter - grid)))
      nearest = &curve;
  if (!nearest) return std::nullopt;
  // The load line's current less the curve's (or the anode voltage asked less the point's):
  // it changes sign where they cross.
  const auto gap = [&](const CurvePoint& p) {
    if (design.load_ohms) return 1000.0 * (*design.supply_volts - p.x) / *design.load_ohms - p.y;
    return *design.operating_anode - p.x;
  };
  for (std::size_t i = 1; i < nearest->points.size(); ++i) {
    const CurvePoint a = nearest->points[i - 1];
    const CurvePoint b = nearest->points[i];
    if ((gap(a) <= 0) == (gap(b) <= 0) || b.x == a.x) continue;
    const double t = gap(a) / (gap(a) - gap(b));
    return CurvePoint{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
  }
  return std::nullopt;
}

}  // namespace

double plotted_ma(const ValveLaw& law, double anode_volts, double screen_volts, double grid_volts) {
  return law_currents(law, anode_volts, screen_volts, grid_volts).anode_ma;
}

std::string add_design(Plot& plot, const LogTable& log, const DesignRequest& design) {
  if (plot.axes.x_supply) return "a transfer characteristic gets no load line or model";
  std::string missed;
  double highest_anode = 0;
  if (!plot.families.empty())
    for (const Curve& curve : plot.families.front().curves)
      for (const CurvePoint& p : curve.points) highest_anode = std::max(highest_anode, p.x);

  if (design.model && !plot.families.empty()) {
    PlotFamily family{design.model_name.empty() ? "model" : design.model_name, {}, true, false};
    for (const Curve& measured : plot.families.front().curves) {
      Curve curve{measured.parameter, {}};
      const FitPoint volts = measured_volts(log, plot.axes, measured.parameter);
      const double grid = volts.grid_volts;
      const double screen = volts.screen_volts;
      for (int i = 0; i <= model_steps; ++i) {
        const double anode = highest_anode * i / model_steps;
        curve.points.push_back({anode, plotted_ma(*design.model, anode, screen, grid)});
      }
      family.curves.push_back(std::move(curve));
    }
    // The legend names the families once there are two: the measured one by its log.
    plot.families.push_back(std::move(family));
  }

  if (design.max_watts) {
    PlotLine limit{short_number(*design.max_watts) + " W", {}};
    for (double anode = limit_from_volts; anode <= limit_to_volts; anode += limit_step_volts)
      limit.points.push_back({anode, 1000.0 * *design.max_watts / anode});
    plot.lines.push_back(std::move(limit));
  }
  const bool load_line = design.load_ohms && design.supply_volts;
  if (load_line)
    plot.lines.push_back(
        {"load " + ohms_text(*design.load_ohms) + " from " + short_number(*design.supply_volts) +
             " V",
         {{0, 1000.0 * *design.supply_volts / *design.load_ohms}, {*design.supply_volts, 0}}});

  if (design.operating_grid && (load_line || design.operating_anode)) {
    const double grid = *design.operating_grid;
    const double screen = log.records.empty() ? 0 : fit_point_of(log.records.front()).screen_volts;
    std::optional<CurvePoint> point;
    if (design.model && load_line) {
      // Where the model's current meets the load line's, by halving: the valve's current
      // rises with its anode voltage, the load line's falls.
      double low = 0;
      double high = *design.supply_volts;
      for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2;
        const double gap = 1000.0 * (*design.supply_volts - mid) / *design.load_ohms -
                           plotted_ma(*design.model, mid, screen, grid);
        (gap > 0 ? low : high) = mid;
      }
      point = CurvePoint{low, plotted_ma(*design.model, low, screen, grid)};
    } else if (design.model) {
      point = CurvePoint{*design.operating_anode,
                         plotted_ma(*design.model, *design.operating_anode, screen, grid)};
    } else {
      point = on_measured_curve(plot, grid, design);
    }
    if (point) {
      char label[96];
      std::snprintf(label, sizeof label, "operating point %.4g V, %.4g V: %.3g mA", point->x, grid,
                    point->y);
      plot.marks.push_back({label, *point});
      if (design.load_ac_ohms) {
        // Through the operating point with slope -1/R: where it meets 0 V and 0 mA.
        const double ohms = *design.load_ac_ohms;
        plot.lines.push_back(
            {"AC load " + ohms_text(ohms),
             {{0, point->y + 1000.0 * point->x / ohms}, {point->x + point->y * ohms / 1000.0, 0}}});
      }
    } else {
      missed = "no measured curve at the operating point's grid voltage";
    }
  }
  return missed;
}

}  // namespace vosklar
