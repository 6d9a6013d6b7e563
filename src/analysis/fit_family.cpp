#include "analysis/fit_family.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "log/curves.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

float scaled(const LogRecord& record, Reading reading) {
  return record.scaled[static_cast<std::size_t>(reading)];
}

double units(const LogRecord& record, Reading reading) {
  return record.units[static_cast<std::size_t>(reading)];
}

bool at_range_end(const LogRecord& record, Reading reading, const TesterProfile& profile) {
  return beyond_range(profile, reading,
                      static_cast<double>(record.raw[static_cast<std::size_t>(reading)]));
}

}  // namespace

double set_grid_volts(const LogRecord& record) {
  return code_volts(Supply::grid,
                    static_cast<double>(record.codes[static_cast<std::size_t>(Supply::grid)]));
}

// The one place the fit reads the tester's fields.
FitPoint fit_point_of(const LogRecord& record) {
  FitPoint p;
  p.anode_volts = units(record, Reading::anode2_v);
  p.screen_volts = units(record, Reading::screen2_v);
  p.grid_volts = set_grid_volts(record);
  p.screen_ma = record.currents.screen_ma;
  p.anode_ma = record.currents.anode_ma;
  return p;
}

namespace {

// The setpoints of a point to a tenth of a volt, as the operator typed them.
std::string where_of(const LogRecord& record) {
  std::string where;
  for (Supply supply : {Supply::anode, Supply::screen, Supply::grid}) {
    const float volts = record.setpoint_v[static_cast<std::size_t>(supply)];
    if (supply == Supply::screen && volts == 0) continue;
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(volts * 10.0) / 10.0);
    where += (where.empty() ? "" : ", ") + std::string(supply_name(supply)) + " " + text + " V";
  }
  return where;
}

std::string watts_text(double watts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", watts);
  return text;
}

}  // namespace

FitFamily fit_family_of(const LogTable& log, std::optional<double> max_watts,
                        const TesterProfile& profile) {
  FitFamily family;
  const LogTable points = sweep_points_of(log);
  for (const LogRecord& record : points.records)
    if (record.currents.screen_ma > 0 && units(record, Reading::screen2_v) > 0)
      family.kind = ValveKind::pentode;
  for (const LogRecord& record : points.records) {
    const auto leave_out = [&](std::string why) {
      family.left_out.push_back({record.line, where_of(record), std::move(why)});
    };
    bool unreadable = false;
    for (Reading needed :
         {Reading::anode2_v, Reading::negative_v, Reading::cathode1x_ma, Reading::cathode5x_ma})
      unreadable = unreadable || std::isnan(scaled(record, needed));
    if (unreadable) {
      leave_out("the log lacks a reading the fit needs");
      continue;
    }
    if (at_range_end(record, Reading::cathode1x_ma, profile)) {
      leave_out("the cathode current holds at the end of the 1X range");
      continue;
    }
    if (family.kind == ValveKind::pentode && at_range_end(record, Reading::screen_ma, profile)) {
      leave_out("the screen current holds at the end of its range");
      continue;
    }
    if (const double watts = anode_watts(record); max_watts && watts > *max_watts) {
      leave_out(watts_text(watts) + " W on the anode, beyond its " + watts_text(*max_watts) + " W");
      continue;
    }
    if (!record.currents.fine) ++family.read_from_1x;
    const double step = profile.fields[static_cast<std::size_t>(Reading::negative_v)].per_step;
    const double reading = units(record, Reading::negative_v);
    if (std::fabs(reading - set_grid_volts(record)) > step * (1 + 1e-9)) {
      char why[96];
      std::snprintf(why, sizeof why, "the grid reads %.4g V where %.4g V was set", reading,
                    set_grid_volts(record));
      family.grid_doubts.push_back({record.line, where_of(record), why});
    }
    family.points.push_back(fit_point_of(record));
  }
  return family;
}

}  // namespace vosklar
