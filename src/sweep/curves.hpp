#pragma once
#include <optional>
#include <string>
#include <vector>

#include "setpoints/setpoints.hpp"
#include "log/log_format.hpp"

namespace vosklar {

// What a sweep's picture puts on its axes, found from which setpoints the log varies.
struct CurveAxes {
  // The swept supply along x (its setpoint), or none: the measured Anode_1 voltage.
  std::optional<Supply> x_supply;
  // One curve per value of this supply; none when one supply alone was swept.
  std::optional<Supply> parameter;
  // The cathode current from the 5X field, five times finer: every point lies within its range.
  bool five_x = false;
};

struct CurvePoint {
  double x = 0;
  double y = 0;  // cathode current, mA
};

struct Curve {
  float parameter = 0;  // the value of the parameter supply, volts
  std::vector<CurvePoint> points;
};

// What the tester's current fields stand for in milliamperes, beyond the screen's labels: the
// tester divides its currents so that up to 180 mA fit the four digits of a field. The cathode
// current is 25 times its 1X field and 5 times its 5X field; the 5X field holds at 8.0 (40 mA)
// beyond its range. The screen current is 25 times its field.
namespace tester_scale {
inline constexpr double cathode_ma_per_1x = 25.0;
inline constexpr double cathode_ma_per_5x = 5.0;
inline constexpr double screen_ma_per_unit = 25.0;
inline constexpr float range_5x = 8.0f;
}  // namespace tester_scale

// The family shows the anode's characteristic (measured Anode_1 voltage along x, one curve per
// value of the other swept supply) whenever the anode is swept; a transfer characteristic
// (grid setpoint along x) when the grid is swept and the anode is not.
CurveAxes choose_axes(const LogTable& log);
// Forces one choice of field on two logs that are to be compared.
CurveAxes choose_axes(const LogTable& a, const LogTable& b);

// The cathode current of a record in mA, by the field the axes chose.
double cathode_ma(const LogRecord& record, bool five_x);
// The 5X field of the record holds at the end of its range: only the 1X field tells.
bool beyond_5x(const LogRecord& record);

// The currents of a record in mA as the tester divides them: the screen's, and the anode's,
// which is the cathode's (from the finer 5X field while it is within its range) less the
// screen's. A log without a screen column has no screen current.
double screen_ma(const LogRecord& record);
double anode_ma(const LogRecord& record);

// The power the anode dissipates, in watts: the measured Anode_1 voltage times the anode's
// share of the cathode current (the cathode current less the screen's), the cathode current
// from the finer 5X field while it is within its range.
double anode_watts(const LogRecord& record);

// The curves in the order their parameter values were first measured, the points of each in
// log order.
std::vector<Curve> curves_of(const LogTable& log, const CurveAxes& axes);

// "grid -2 V", "anode characteristic" and the like, for legends and messages.
std::string parameter_label(Supply supply, float volts);

}  // namespace vosklar
