#pragma once
#include <array>
#include <optional>
#include <string>

#include "control/sweep_run.hpp"

namespace vosklar {

struct Program;

// What --calibrate runs against: the resistor on the socket, what the meter read (asked on the
// console when not given) and the profile file it writes, the one in use.
struct CalibrationSettings {
  double resistor_ohms = 0;
  std::optional<std::array<double, 2>> meter;
  std::string profile_path;
};

// The anode setpoints the meter is read at, and the steps of the sweep over the anode's range.
inline constexpr std::array<float, 2> meter_setpoints_v{100.0f, 300.0f};
inline constexpr float calibration_step_v = 20.0f;

// The calibration: on the console the operator confirms that the resistor, and nothing else, is
// on the socket (a run without a terminal starts at once); pulse measurements over the anode's
// range, 0 V to its top, the screen, grid and filament at 0 V; then high voltage held at each
// of the meter's setpoints while the meter is read; each by the road of a sweep, with its
// all-off on every way out. Then the fit (analysis/calibration.hpp) into the profile in use,
// written whole with the old one kept beside it as FILE.old; what was found in
// `program.outcome.report`. How the run ended: completed also when the fit or the file failed
// (`program.outcome.profile_lost`, the farewell says why).
SweepEnd calibrate_and_write(Program& program);

// The sweep over the anode's range that the calibration measures.
SweepSettings calibration_sweep();

}  // namespace vosklar
