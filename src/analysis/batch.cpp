#include "analysis/batch.hpp"

#include <cstdio>

#include "analysis/matching.hpp"
#include "analysis/operating_point.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/valve_names.hpp"

namespace vosklar {

LogParameters parameters_of_log(const LogTable& log, const std::optional<Setpoints>& at,
                                const ValveList* valves) {
  LogParameters result;
  const LogTable points = sweep_points_of(log);
  if (points.records.empty()) {
    result.missing = "no measurement";
    return result;
  }
  Setpoints point = at.value_or(built_in_setpoints());
  const LogRecord& first = points.records.front();
  const ValvePreset* valve = valves ? find_valve(*valves, first.valve) : nullptr;
  if (!at)
    for (std::size_t s = 0; s < 4; ++s)
      point[s].value = valve ? valve->volts[s] : first.setpoint_v[s];
  const PointSamples around = samples_around(points, point);
  if (!around.missing.empty()) {
    result.missing = around.missing;
    return result;
  }
  const std::optional<ValveParameters> fitted = valve_parameters(
      around.samples, setpoint(point, Supply::anode).value, setpoint(point, Supply::grid).value);
  if (!fitted) {
    result.missing = "too few measurements around the operating point for a fit";
    return result;
  }
  result.parameters = *fitted;
  return result;
}

namespace {

// The valve's --label (its serial number, its socket), as its points carry it.
std::string label_of(const LogTable& log) {
  for (const LogRecord& record : sweep_points_of(log).records)
    if (!record.label.empty()) return record.label;
  return {};
}

// The valve a log names (its --valve), or empty when it names none.
std::string valve_of(const LogTable& log) {
  for (const LogRecord& record : log.records)
    if (!record.valve.empty()) return record.valve;
  return {};
}

}  // namespace

namespace {

// What one pair of families differs by, for the operator.
std::string distance_text(const FamilyDistance& d, FamilyMeasure measure) {
  char text[192];
  std::snprintf(text, sizeof text,
                "%.1f %% rms of %s, %.3g %s, over anode %.0f to %.0f V and grid %.3g to %.3g V",
                d.rms_percent, measure == FamilyMeasure::current ? "anode current" : "grid voltage",
                d.rms, measure == FamilyMeasure::current ? "mA" : "V", d.anode_from, d.anode_to,
                d.grid_from, d.grid_to);
  return text;
}

struct NamedLog {
  std::string path;
  LogTable table;
};

// The batch's families matched, or empty when a log holds none (then `why` says which).
std::optional<std::string> match_by_families(const MatchRun& run, const std::vector<NamedLog>& logs,
                                             std::string& why) {
  std::vector<ValveFamily> families;
  for (const NamedLog& log : logs) {
    families.push_back(family_of(log.table));
    if (!families.back().missing.empty()) {
      why = "matched at the operating point: " + log.path + " holds " +
            (families.back().missing.starts_with("no family") ? "" : "no family, ") +
            families.back().missing + "\n";
      return std::nullopt;
    }
  }
  const std::size_t n = logs.size();
  std::vector<std::vector<FamilyDistance>> found(n, std::vector<FamilyDistance>(n));
  std::vector<std::vector<std::optional<double>>> distance(n,
                                                           std::vector<std::optional<double>>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      found[i][j] = found[j][i] =
          family_distance(families[i], families[j], *run.families, run.region);
      if (found[i][j].points > 0) distance[i][j] = distance[j][i] = found[i][j].rms_percent;
    }
  const FamilyMatching matching = match_families(distance, run.group_size, run.tolerance_percent);
  const char* kind = run.group_size == 4 ? "quad" : run.group_size == 2 ? "pair" : "group";
  const auto name = [&](std::size_t i) {
    const std::string label = label_of(logs[i].table);
    return label.empty() ? logs[i].path : logs[i].path + " (" + printable(label) + ")";
  };
  std::string text;
  for (std::size_t g = 0; g < matching.groups.size(); ++g) {
    const FamilyGroup& group = matching.groups[g];
    text += std::string(kind) + " " + std::to_string(g + 1) + ":";
    for (std::size_t m : group.members) text += " " + name(m);
    // The group's widest pair speaks for it.
    const FamilyDistance* widest = nullptr;
    for (std::size_t x : group.members)
      for (std::size_t y : group.members)
        if (x < y && (!widest || found[x][y].rms_percent > widest->rms_percent))
          widest = &found[x][y];
    text += "; families differ by " + std::string(group.members.size() > 2 ? "at most " : "") +
            distance_text(*widest, *run.families) + "\n";
  }
  if (matching.groups.empty()) text += "no valves match within the tolerance\n";
  for (std::size_t m : matching.unmatched) {
    std::optional<std::size_t> nearest;
    for (std::size_t o = 0; o < n; ++o)
      if (o != m && distance[m][o] && (!nearest || *distance[m][o] < *distance[m][*nearest]))
        nearest = o;
    text += "without a partner: " + name(m);
    text += nearest ? " (nearest " + logs[*nearest].path + ": " +
                          distance_text(found[m][*nearest], *run.families) + ")\n"
                    : " (its family shares no region with another's)\n";
  }
  return text;
}

}  // namespace

MatchFiles match_log_files(const MatchRun& run) {
  MatchFiles result;
  // One valve's log named twice would be matched with itself: a pair of spread 0.
  for (std::size_t later = 1; later < run.logs.size(); ++later)
    for (std::size_t earlier = 0; earlier < later; ++earlier)
      if (same_file(run.logs[earlier], run.logs[later])) {
        result.error = run.logs[later] + " is the same file as " + run.logs[earlier] +
                       ": each valve's log is matched once";
        return result;
      }
  std::vector<NamedLog> logs;
  std::string skipped;
  const ValvePreset* named =
      run.valves && !run.valve.empty() ? find_valve(*run.valves, run.valve) : nullptr;
  const std::string batch_valve = named ? named->name : run.valve;
  for (const std::string& path : run.logs) {
    const LogReading reading = read_log_file(path, run.profile);
    if (!reading.error.empty()) {
      result.error = reading.error;
      return result;
    }
    // Matched at the operating point of a valve it is not, a log would pair by figures that
    // say nothing of it.
    if (const std::string valve = valve_of(reading.table);
        !run.valve.empty() && !valve.empty() && !same_valve(valve, run.valve)) {
      skipped += "skipped " + path + ": another valve's log (" + printable(valve) + "), not " +
                 batch_valve + "\n";
      ++result.other_valves;
      continue;
    }
    logs.push_back({path, reading.table});
  }
  std::string by_point;
  if (run.families && !logs.empty()) {
    const std::optional<std::string> matched = match_by_families(run, logs, by_point);
    if (matched) {
      result.text = *matched + skipped;
      return result;
    }
  }
  std::vector<BatchValve> batch;
  for (const NamedLog& log : logs) {
    const LogParameters found = parameters_of_log(log.table, run.at, run.valves);
    if (!found.missing.empty()) {
      skipped += "skipped " + log.path + ": " + found.missing + "\n";
      continue;
    }
    batch.push_back(
        {log.path, label_of(log.table), found.parameters.anode_ma, found.parameters.gm_ma_per_v});
  }
  if (batch.empty() && !run.logs.empty()) {
    result.text = skipped;
    result.error =
        result.other_valves == run.logs.size()
            ? "every log named is of another valve than --valve " + run.valve + ": nothing to match"
            : "no log named gives a valve's figures at the operating point: nothing to match";
    return result;
  }
  const Matching matching = match_valves(batch, run.group_size, run.tolerance_percent);
  result.text = by_point + format_matching(matching, batch, run.group_size) + skipped;
  return result;
}

}  // namespace vosklar
