#pragma once
#include <optional>
#include <string>
#include <vector>

#include "analysis/family_match.hpp"
#include "analysis/valve_parameters.hpp"
#include "log/log_format.hpp"
#include "plan/valve_list.hpp"
#include "profile/tester_profile.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

// The figures of one log at the operating point: a --test log, or a sweep that passed through
// the point. `at` is the point the command line names; without one, the operating point of the
// valve the log names (found in `valves`), else the log's first point, where a --test begins.
struct LogParameters {
  ValveParameters parameters;
  std::string missing;  // why the log gives none, for the line that names it; empty when it does
};
LogParameters parameters_of_log(const LogTable& log, const std::optional<Setpoints>& at,
                                const ValveList* valves = nullptr);

// --match: the widest spread of Ia and gm a group may hold, in percent of their mean.
inline constexpr double default_tolerance_percent = 5;

// vosklar --match LOG...: the lines to print, or what went wrong: a log that cannot be read, one
// file named twice, or no log that gives the figures to match (the lines then name why each
// was skipped).
struct MatchRun {
  std::vector<std::string> logs;
  std::optional<Setpoints> at;
  std::size_t group_size = 2;
  double tolerance_percent = default_tolerance_percent;
  TesterProfile profile = default_tester_profile();  // what the logs' fields are worth
  // Without `at`: a log that names its valve is read at that valve's operating point.
  const ValveList* valves = nullptr;
  // --valve: the valve the batch is of. A log that names another is left out, and said.
  std::string valve = {};
  // --families: sweep logs matched by their whole families over the region they share (within
  // `region`), not at one point. A batch that holds a log without a family (a --test's) is
  // matched at the operating point as without it, and that said.
  std::optional<FamilyMeasure> families = {};
  FamilyRegion region = {};
};
struct MatchFiles {
  std::string text;
  std::string error;
  std::size_t other_valves = 0;  // logs left out as another valve's
};
MatchFiles match_log_files(const MatchRun& run);

}  // namespace vosklar
