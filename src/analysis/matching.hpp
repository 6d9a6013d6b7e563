#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace vosklar {

// One valve of a batch at its operating point: where it was read from and what it drew.
struct BatchValve {
  std::string file;
  std::string label;  // the log's label (a serial number, a socket), empty when it has none
  double anode_ma = 0;
  double gm_ma_per_v = 0;
};

struct MatchGroup {
  std::vector<std::size_t> members;  // indexes into the batch, by anode current
  double anode_spread_percent = 0;   // (largest - smallest) / mean
  double gm_spread_percent = 0;
};

struct Matching {
  std::vector<MatchGroup> groups;
  std::vector<std::size_t> unmatched;  // the valves left without a partner
};

// (largest - smallest) in percent of the mean of the values.
double spread_percent(std::span<const double> values);

// Groups of `group_size` (2 for pairs, 4 for quads) whose anode currents and gm each spread by
// no more than `tolerance_percent`: anode current first, as push-pull valves are matched for
// their quiescent current, then gm among the valves that agree on it.
Matching match_valves(std::span<const BatchValve> batch, std::size_t group_size,
                      double tolerance_percent);

// One line a group with its files (and labels) and its spreads, then the valves left over.
std::string format_matching(const Matching& matching, std::span<const BatchValve> batch,
                            std::size_t group_size);

}  // namespace vosklar
