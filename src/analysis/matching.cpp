#include "analysis/matching.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <optional>

namespace vosklar {

namespace {

double spread_of(std::span<const BatchValve> batch, const std::vector<std::size_t>& members,
                 double BatchValve::*figure) {
  std::vector<double> values;
  values.reserve(members.size());
  for (std::size_t m : members) values.push_back(batch[m].*figure);
  return spread_percent(values);
}

std::string name_of(const BatchValve& valve) {
  return valve.label.empty() ? valve.file : valve.file + " (" + valve.label + ")";
}

}  // namespace

double spread_percent(std::span<const double> values) {
  if (values.empty()) return 0;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const double mean =
      std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  return mean == 0 ? 0 : 100.0 * (*high - *low) / std::fabs(mean);
}

Matching match_valves(std::span<const BatchValve> batch, std::size_t group_size,
                      double tolerance_percent) {
  Matching matching;
  std::vector<std::size_t> left(batch.size());
  std::iota(left.begin(), left.end(), 0);
  std::stable_sort(left.begin(), left.end(), [&](std::size_t a, std::size_t b) {
    return batch[a].anode_ma < batch[b].anode_ma;
  });
  // From the valve of least current up: those within the tolerance of its current are its
  // candidates; among them the run of `group_size` closest in gm that holds it is its group.
  while (!left.empty()) {
    const std::size_t first = left.front();
    std::vector<std::size_t> candidates;
    for (std::size_t v : left) {
      const double pair[] = {batch[first].anode_ma, batch[v].anode_ma};
      if (spread_percent(pair) <= tolerance_percent) candidates.push_back(v);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
      return batch[a].gm_ma_per_v < batch[b].gm_ma_per_v;
    });
    std::optional<MatchGroup> best;
    for (std::size_t start = 0; start + group_size <= candidates.size(); ++start) {
      std::vector<std::size_t> run(
          candidates.begin() + static_cast<std::ptrdiff_t>(start),
          candidates.begin() + static_cast<std::ptrdiff_t>(start + group_size));
      if (std::find(run.begin(), run.end(), first) == run.end()) continue;
      MatchGroup group{run, spread_of(batch, run, &BatchValve::anode_ma),
                       spread_of(batch, run, &BatchValve::gm_ma_per_v)};
      if (group.anode_spread_percent > tolerance_percent ||
          group.gm_spread_percent > tolerance_percent)
        continue;
      if (!best || group.gm_spread_percent < best->gm_spread_percent) best = std::move(group);
    }
    if (!best) {
      matching.unmatched.push_back(first);
      left.erase(left.begin());
      continue;
    }
    std::stable_sort(best->members.begin(), best->members.end(), [&](std::size_t a, std::size_t b) {
      return batch[a].anode_ma < batch[b].anode_ma;
    });
    std::erase_if(left, [&](std::size_t v) {
      return std::find(best->members.begin(), best->members.end(), v) != best->members.end();
    });
    matching.groups.push_back(std::move(*best));
  }
  return matching;
}

std::string format_matching(const Matching& matching, std::span<const BatchValve> batch,
                            std::size_t group_size) {
  const char* kind = group_size == 4 ? "quad" : group_size == 2 ? "pair" : "group";
  std::string text;
  char line[128];
  for (std::size_t g = 0; g < matching.groups.size(); ++g) {
    const MatchGroup& group = matching.groups[g];
    std::snprintf(line, sizeof line, "%s %zu:", kind, g + 1);
    text += line;
    for (std::size_t m : group.members) text += " " + name_of(batch[m]);
    std::snprintf(line, sizeof line, "; Ia spread %.1f %%, gm spread %.1f %%\n",
                  group.anode_spread_percent, group.gm_spread_percent);
    text += line;
  }
  if (matching.groups.empty()) text += "no valves match within the tolerance\n";
  for (std::size_t m : matching.unmatched) {
    std::snprintf(line, sizeof line, " (Ia %.2f mA, gm %.2f mA/V)\n", batch[m].anode_ma,
                  batch[m].gm_ma_per_v);
    text += "without a partner: " + name_of(batch[m]) + line;
  }
  return text;
}

}  // namespace vosklar
