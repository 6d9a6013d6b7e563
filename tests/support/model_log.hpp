#pragma once
// Logs of points measured on the simulated tester's valve models, as the console records them:
// the frame's setpoints and codes, the readings raw, scaled as the reply is and worth what the
// simulated tester's profile says.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "log/log_format.hpp"
#include "log/log_record.hpp"
#include "setpoints/setpoints.hpp"
#include "tester/valve_model.hpp"

namespace vosklar::testing {

// A point by pulse measurement: filaments and high voltage on, every reading in the tester's
// whole steps.
// With `noise`, its currents scattered as a real tester's are.
inline LogRecord measured_at(const Setpoints& point, const ValveModel& model, long number = 0,
                             ReadingNoise* noise = nullptr) {
  SupplyState state;
  state.filament_on = true;
  state.high_voltage_on = true;
  std::array<std::uint16_t*, 4> codes{&state.codes.anode, &state.codes.screen, &state.codes.grid,
                                      &state.codes.filament};
  LogRecord record;
  record.point = number;
  record.command = "02";
  for (Supply supply : all_supplies) {
    const auto s = static_cast<std::size_t>(supply);
    *codes[s] = static_cast<std::uint16_t>(converter_code(supply, point[s].value));
    record.setpoint_v[s] = point[s].value;
    record.codes[s] = *codes[s];
  }
  const Readings readings = measure(state, model, noise);
  for (std::size_t j = 0; j < reading_count; ++j) {
    record.raw[j] = readings[j];
    record.scaled[j] = static_cast<float>(readings[j]) * units_per_step[j];
  }
  apply_profile(record, default_tester_profile());
  return record;
}

// The points in order, numbered from 1 as a sweep numbers them.
inline LogTable measured_log(const std::vector<Setpoints>& points, const ValveModel& model,
                             const char* file = "model.csv", ReadingNoise* noise = nullptr) {
  LogTable log;
  log.file = file;
  log.has_points = true;
  for (const Setpoints& point : points)
    log.records.push_back(
        measured_at(point, model, static_cast<long>(log.records.size() + 1), noise));
  return log;
}

// The log as a file holds it, written as the console writes it.
inline std::string log_text(const LogTable& log) {
  std::string text = log_header() + "\n";
  for (const LogRecord& r : log.records) text += record_line(r) + "\n";
  return text;
}

// The valve's typical operating point as the four setpoints.
inline Setpoints typical_point(const ValveModel& model) {
  Setpoints at = built_in_setpoints();
  setpoint(at, Supply::anode).value = static_cast<float>(model.typical.anode_volts);
  setpoint(at, Supply::screen).value =
      model.law.kind == ValveKind::pentode ? static_cast<float>(model.typical.screen_volts) : 0.0f;
  setpoint(at, Supply::grid).value = static_cast<float>(model.typical.grid_volts);
  setpoint(at, Supply::filament).value = static_cast<float>(model.heater_volts);
  return at;
}

}  // namespace vosklar::testing
