#pragma once
#include <optional>
#include <string>

#include "analysis/verdict.hpp"
#include "control/sweep_run.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

struct Program;

// What --test runs: the small sweep around the operating point, and what to hold it against.
struct ValveTestSettings {
  SweepSettings sweep;  // its points from test_points(at), sent as any sweep's
  Setpoints at;
  SheetFigures sheet;
  bool pentode = false;  // the valve has a screen: its screen current is reported too
  std::string valve;     // its name, empty without --valve
  VerdictLevels levels;
  // Set when the start values put the test beside the data sheet's own point: the sheet's
  // figures hold at that point only, so the valve is measured but not judged.
  std::string off_sheet_point;
};

struct ValveTestResult {
  SweepResult sweep;
  std::optional<ValveTest> test;  // none when the sweep stopped early or gave no fit
  std::string report;             // the lines for the operator: the figures and the verdict
};

// Runs the test's sweep on the console by the road every sweep takes (and with its all-off on
// every way out), then fits the figures at the point and judges them; the verdict goes on the
// status line, in one line, before the sweep's own last word.
void run_valve_test(Program& program, const ValveTestSettings& settings, ValveTestResult& result);

// The exit status the verdict gives: 0 for a good valve or one without a verdict (a test cut
// short has none), 5 for one that is weak or bad (6 is a sweep's all-off unconfirmed).
int valve_test_status(const ValveTestResult& result);

}  // namespace vosklar
