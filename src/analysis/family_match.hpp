#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/log_format.hpp"

namespace vosklar {

// A sweep's family as the matching reads it: one curve a grid voltage (as its converter's code
// set it), each the anode current over the voltage measured at the anode pin, in rising order.
struct FamilyCurve {
  double grid_v = 0;
  std::vector<double> anode_v;
  std::vector<double> anode_ma;
};
struct ValveFamily {
  std::vector<FamilyCurve> curves;  // by rising grid voltage (the deepest bias first)
  std::string missing;              // why the log holds no family; empty when it does
};

// The family of a sweep log: its curves of three points or more, at least two of them, all at
// one screen voltage. A --test's log (one curve of the anode and single points along the grid)
// holds none.
ValveFamily family_of(const LogTable& log);

// What two families are compared by: the anode current at equal anode and grid voltages, or the
// grid voltage each valve needs for equal anode voltage and current.
enum class FamilyMeasure { current, grid };

// The part of the families the operator cares for, each bound optional: anode=LO:HI,grid=LO:HI
// (--match=current:anode=100:250).
struct FamilyRegion {
  std::optional<double> anode_from, anode_to, grid_from, grid_to;
};
// "anode=50:250,grid=-3:-1", either part alone; an empty text when good, else what is wrong.
std::string read_family_region(std::string_view text, FamilyRegion& region);

// How far two families lie apart over the region both cover (within `region`): both
// interpolated, linearly along each curve and between neighbouring curves, onto one grid of
// 25 anode voltages by 9 grid voltages (one where they share a single curve). The RMS of the
// differences: of anode current in percent of the largest current there, or of grid voltage in
// percent of the mean bias there (points within a hundredth of the largest current of cut-off,
// where a grid voltage is barely told, left out).
struct FamilyDistance {
  std::size_t points = 0;  // grid points both families cover; none: nothing shared to compare
  double rms_percent = 0;
  double rms = 0;                                                   // in mA or V
  double anode_from = 0, anode_to = 0, grid_from = 0, grid_to = 0;  // the region compared
};
FamilyDistance family_distance(const ValveFamily& a, const ValveFamily& b, FamilyMeasure measure,
                               const FamilyRegion& region);

// Groups of `group_size` whose families lie within `tolerance_percent` of each other, every two
// of a group: the closest pair first, grown by the valve nearest to all its members.
struct FamilyGroup {
  std::vector<std::size_t> members;
  double worst_percent = 0;  // the largest distance between two of them
};
struct FamilyMatching {
  std::vector<FamilyGroup> groups;
  std::vector<std::size_t> unmatched;
};
// `distance[i][j]` in percent, none where two families share nothing.
FamilyMatching match_families(const std::vector<std::vector<std::optional<double>>>& distance,
                              std::size_t group_size, double tolerance_percent);

}  // namespace vosklar
