#pragma once
#include <optional>
#include <string>

#include "app/options.hpp"
#include "control/sweep_run.hpp"
#include "control/valve_test_run.hpp"
#include "plan/valve_list.hpp"
#include "plot/design_plot.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

// What the command line makes of a run: the setpoints it starts from and the sweep, if any.
struct RunSetup {
  Setpoints start = built_in_setpoints();
  std::optional<SweepSettings> sweep;
  std::optional<ValveTestSettings> test;  // --test: at `start`, against the valve's data sheet
  std::string valve;  // the valve list's name of the --valve asked for (ECC83 gives 12AX7)
  std::string error;  // for the operator; the program then ends with status 2
  // With --over-limits: what lies beyond the valve's limits, for the status line at start.
  std::string over_limits;
};

// The built-in setpoints, then the valve's operating point, then --anode and the others; the
// sweep from --sweep (or the valve's own plan), its --max-watts from the option or the valve;
// or the test around `start`.
// With --valve, start values and sweep points beyond the valve's own limits are refused unless
// --over-limits accepts them.
RunSetup setup_run(const ConsoleOptions& options, const ValveList& valves);

// The picture's design from the command line: the dissipation of --max-watts or of the
// valve, the load line, the valve's operating point (its start values win). A model in
// --model's file is read into it, or the text says why not.
struct DesignSetup {
  DesignRequest design;
  std::string error;
};
DesignSetup design_of(const ConsoleOptions& options, const ValvePreset* preset);

// The valve file shipped with the program: beside the installed binary in
// ../share/vosklar/, else where the build put it.
std::string shipped_valve_file();

}  // namespace vosklar
