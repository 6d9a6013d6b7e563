#include "log/point_index.hpp"

namespace vosklar {

std::size_t PointCodesHash::operator()(const PointCodes& codes) const noexcept {
  // The points of one sweep differ in a few low bits of one or two codes: each code is mixed
  // into the whole word (FNV-1a by words) so that they spread over the table's buckets.
  std::size_t hash = 14695981039346656037ull;
  for (long code : codes) {
    hash ^= static_cast<std::size_t>(code);
    hash *= 1099511628211ull;
  }
  return hash;
}

PointIndex index_points(const LogTable& log) {
  PointIndex index;
  index.reserve(log.records.size());
  for (const LogRecord& record : log.records) index.emplace(record.codes, &record);
  return index;
}

const LogRecord* find_point(const PointIndex& index, const PointCodes& codes) {
  const auto found = index.find(codes);
  return found == index.end() ? nullptr : found->second;
}

}  // namespace vosklar
