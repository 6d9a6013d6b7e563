#include "control/calibration_run.hpp"

#include <cstdio>

#include "analysis/calibration.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "control/program.hpp"
#include "log/log_record.hpp"
#include "setpoints/number_reader.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

Setpoints anode_at(float volts) {
  Setpoints point = built_in_setpoints();
  for (std::size_t s = 0; s < 4; ++s) point[s].value = 0.0f;
  setpoint(point, Supply::anode).value = volts;
  return point;
}

std::string ohms_text(double ohms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", ohms);
  return text;
}

// Enter starts, Esc (or F11, Ctrl+Q) leaves it; Ctrl+C ends the program as in an entry.
bool confirmed(Program& program, double ohms) {
  Session& session = program.session;
  // Within the status line's 80 columns, a resistor of any value named.
  session.io.set_status(
      ohms_text(ohms) +
      " ohms alone from anode to cathode, up to 400 V? Enter calibrates, Esc not");
  for (;;) {
    const KeyCode key = wait_for_key(session);
    if (key == key::enter) return true;
    if (key == key::ctrl_c) throw BreakRequest{};
    if (key == key::escape || key == key::f11 || key == key::ctrl('Q')) return false;
  }
}

constexpr std::size_t longest_reading = 9;

// The meter's reading typed on the status line while the high voltage is on; false on Esc.
bool meter_typed(Program& program, float setpoint_v, double& volts) {
  Session& session = program.session;
  std::string typed;
  bool refused = false;
  for (;;) {
    // The longest reading typed still ends within the status line's 80 columns.
    session.io.set_status("HIGH VOLTAGE ON, " + volts_text(setpoint_v) +
                          " V: " + (refused ? "not a reading, again" : "what the meter reads") +
                          " (V; Enter, Esc stops): " + typed);
    const KeyCode key = wait_for_key(session);
    if (key == key::escape) return false;
    if (key == key::ctrl_c) throw BreakRequest{};
    if (key == key::backspace && !typed.empty()) typed.pop_back();
    if (((key >= '0' && key <= '9') || key == '.') && typed.size() < longest_reading)
      typed += static_cast<char>(key);
    if (key != key::enter) continue;
    const NumberReading reading = read_number_text(typed);
    if (reading.refusal == NumberRefusal::none && reading.value > 0.0f) {
      volts = reading.value;
      return true;
    }
    refused = true;
    typed.clear();
  }
}

// The profile written whole where it is in use, the old file kept beside it first; "" or why
// not.
std::string write_profile(const std::string& path, const std::string& text) {
  const InputText old = read_input(path);
  if (!old.missing) {
    if (!old.error.empty()) return "the old profile cannot be kept: " + old.error;
    if (std::string error = write_whole_file(path + ".old", old.text); !error.empty())
      return "the old profile cannot be kept: " + error;
  }
  return write_whole_file(path, text);
}

void no_profile(Program& program, const std::string& why) {
  program.outcome.profile_lost = true;
  program.outcome.farewell = "calibration: no profile written: " + why;
  program.session.io.set_status(printable(program.outcome.farewell));
}

}  // namespace

SweepSettings calibration_sweep() {
  SweepSettings sweep;
  const float top = supply_info(Supply::anode).start.upper;
  for (float v = 0.0f; v <= top; v += calibration_step_v) sweep.points.push_back(anode_at(v));
  sweep.swept = {Supply::anode};
  // A resistor needs no heater: pulse measurements, the high voltage on only while each measures.
  sweep.before.clear();
  sweep.each = "02";
  sweep.after = "06";
  sweep.warm_up_s = 0;
  return sweep;
}

SweepEnd calibrate_and_write(Program& program) {
  const CalibrationSettings& settings = *program.inputs.calibration;
  if (!program.session.io.redirected() && !confirmed(program, settings.resistor_ohms)) {
    program.outcome.farewell = "calibration not started";
    program.session.io.set_status(program.outcome.farewell);
    return SweepEnd::stopped_by_key;
  }
  CalibrationReadings readings;
  readings.resistor_ohms = settings.resistor_ohms;

  const SweepSettings sweep = calibration_sweep();
  SweepResult result;
  run_sweep(program, sweep, result);
  if (result.end != SweepEnd::completed) return result.end;
  for (const LogRecord& record : result.table.records) readings.sweep.push_back(record.raw);

  // The meter needs a steady voltage: high voltage on at each setpoint, the fields measured
  // while the meter is read.
  SweepSettings held;
  for (float v : meter_setpoints_v) held.points.push_back(anode_at(v));
  held.swept = {Supply::anode};
  held.before = {"03"};
  held.each = "05";
  held.after = "06";
  held.warm_up_s = 0;
  held.after_point = [&](std::size_t i, const LogRecord& record) {
    readings.at_meter[i] = record.raw;
    if (settings.meter) {
      readings.meter_volts[i] = (*settings.meter)[i];
      return true;
    }
    return meter_typed(program, meter_setpoints_v[i], readings.meter_volts[i]);
  };
  run_sweep(program, held, result);
  if (result.end != SweepEnd::completed) return result.end;
  const std::string all_off = result.summary.substr(0, result.summary.find(';'));

  const CalibrationFit fit = fit_calibration(program.inputs.profile, readings);
  if (!fit.error.empty()) {
    no_profile(program, fit.error);
    return SweepEnd::completed;
  }
  const std::string text = format_tester_profile(
      fit.profile, "vosklar tester profile, calibrated " + local_time_iso8601() + " against " +
                       ohms_text(settings.resistor_ohms) +
                       " ohms (vosklar --calibrate)\n\nFIELD  SCALE  [offset=STEPS]  [full=STEPS]: "
                       "a reading is worth (raw - STEPS) * SCALE;\nsee man vosklar.");
  // Every rule a profile's numbers are held to is the reader's: what it refuses is not written.
  if (const ProfileReading back = read_tester_profile(text, settings.profile_path);
      !back.error.empty()) {
    no_profile(program, "the fit makes a profile that is refused: " + back.error);
    return SweepEnd::completed;
  }
  if (const std::string error = write_profile(settings.profile_path, text); !error.empty()) {
    no_profile(program, error);
    return SweepEnd::completed;
  }
  program.inputs.profile = fit.profile;
  program.outcome.report +=
      format_calibration(fit, readings) + "profile written to " + settings.profile_path + "\n";
  program.outcome.farewell = all_off + "; calibrated: the profile is in " + settings.profile_path;
  program.session.io.set_status(printable(program.outcome.farewell));
  return SweepEnd::completed;
}

}  // namespace vosklar
