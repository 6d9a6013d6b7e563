#pragma once
// Logs of sweeps as the console writes them, of a valve whose law the test chooses.
#include <cmath>
#include <functional>
#include <string>

#include "plan/sweep_plan.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar::testing {

// The cathode current in mA at the given setpoints.
using ValveLaw = std::function<double(const Setpoints&)>;

// A triode of the 12AX7 kind: 1.2 mA at 250 V and -2 V, mu 100.
inline double triode_ma(const Setpoints& s) {
  const double drive = setpoint(s, Supply::grid).value + setpoint(s, Supply::anode).value / 100.0;
  return drive > 0 ? 3.4 * std::pow(drive, 1.5) : 0.0;
}

inline const char* current_header =
    "time,command,point,anode_v,screen_v,grid_v,filament_v,anode_code,screen_code,grid_code,"
    "filament_code,anode1_v_raw,anode2_v_raw,screen1_v_raw,screen2_v_raw,screen_ma_raw,"
    "cathode1x_ma_raw,cathode5x_ma_raw,negative_v_raw,anode1_v,anode2_v,screen1_v,screen2_v,"
    "screen_ma,cathode1x_ma,cathode5x_ma,negative_v";

// One log line per point as the console records it: the setpoints and codes, the eight raw
// fields and the eight scaled ones, the currents divided as the tester divides them (1X:
// mA / 25, 5X: mA / 5 up to its range's end at 8.0).
inline std::string sweep_log(std::string_view plan_text, const ValveLaw& law,
                             const Setpoints& base = built_in_setpoints()) {
  const SweepPlanReading reading = parse_sweep_plan(plan_text);
  std::string log = std::string(current_header) + "\n";
  long point = 0;
  for (const Setpoints& s : sweep_points(reading.plan, base)) {
    const double ma = law(s);
    const long anode_raw =
        std::lround(converter_code(Supply::anode, setpoint(s, Supply::anode).value));
    const long raw_1x = std::lround(ma / 25 * 1024);
    const long raw_5x = std::min(std::lround(ma / 5 * 1024), 8192L);
    log += "2026-12-31T09:00:00.000+00:00,02," + std::to_string(++point);
    for (const SupplySetpoint& v : s) log += "," + std::to_string(v.value);
    for (Supply supply : all_supplies)
      log += "," + std::to_string(std::lround(converter_code(supply, setpoint(s, supply).value)));
    const long raw[8] = {anode_raw, 0, 0, 0, 0, raw_1x, raw_5x, -2048};
    for (long r : raw) log += "," + std::to_string(r);
    for (int j = 0; j < 8; ++j) {
      const auto r = static_cast<double>(raw[j]);
      log += "," + std::to_string(j == 0 ? r * 0.390625 : r / 1024.0);
    }
    log += "\n";
  }
  return log;
}

// How often `what` stands in `text`.
inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

}  // namespace vosklar::testing
