#pragma once
#include <array>
#include <cstddef>
#include <unordered_map>

#include "log/log_format.hpp"

namespace vosklar {

// The four converter codes of a point: exact where the volts typed are not.
using PointCodes = std::array<long, 4>;

struct PointCodesHash {
  std::size_t operator()(const PointCodes& codes) const noexcept;
};

// The records of a log by the codes they were measured at, the first of each kept: looking up
// a point of one log in another takes the same time however long the log.
using PointIndex = std::unordered_map<PointCodes, const LogRecord*, PointCodesHash>;

// The index refers into `log`, which must outlive it.
PointIndex index_points(const LogTable& log);
// The first record of the log at those codes, or nullptr.
const LogRecord* find_point(const PointIndex& index, const PointCodes& codes);

}  // namespace vosklar
