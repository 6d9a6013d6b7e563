#include "control/valve_test_run.hpp"

#include "analysis/operating_point.hpp"
#include "control/program.hpp"

namespace vosklar {

namespace {

// The figures and the verdict, or why there are none.
void judge(const ValveTestSettings& settings, ValveTestResult& result) {
  const PointSamples around = samples_around(result.sweep.table, settings.at);
  if (!around.missing.empty()) {
    result.report = "no figures: " + around.missing + "\n";
    return;
  }
  const std::optional<ValveParameters> fitted =
      valve_parameters(around.samples, setpoint(settings.at, Supply::anode).value,
                       setpoint(settings.at, Supply::grid).value);
  if (!fitted) {
    result.report = "no figures: the readings around the point span no plane\n";
    return;
  }
  result.test =
      judge_valve(*fitted, settings.sheet, settings.pentode, settings.levels, settings.valve);
  if (!settings.off_sheet_point.empty()) {
    result.test->sheet = {};
    result.test->verdict = Verdict::none;
    result.test->no_verdict_why = settings.off_sheet_point;
  }
  result.report = format_valve_test(*result.test, settings.levels);
}

}  // namespace

void run_valve_test(Program& program, const ValveTestSettings& settings, ValveTestResult& result) {
  result = ValveTestResult{};
  run_sweep(program, settings.sweep, result.sweep);
  if (result.sweep.end != SweepEnd::completed) return;
  judge(settings, result);
  // Whether the all-off went out leads the line, as after a sweep: it is what the bench must
  // know first. The verdict follows it in place of the count of points, which fits 80 columns.
  const std::string verdict = result.test ? valve_test_summary(*result.test)
                                          : result.report.substr(0, result.report.size() - 1);
  const std::string& summary = result.sweep.summary;
  program.session.io.set_status(summary.substr(0, summary.find(';')) + "; " + verdict);
}

int valve_test_status(const ValveTestResult& result) {
  if (!result.test) return exit_status::normal;
  const bool not_good =
      result.test->verdict == Verdict::weak || result.test->verdict == Verdict::bad;
  return not_good ? exit_status::valve_not_good : exit_status::normal;
}

}  // namespace vosklar
