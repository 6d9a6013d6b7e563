#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "base/wire.hpp"

namespace vosklar {

// A reply whose status was 1: its eight fields as received, as read and as scaled by their
// steps (`units_per_step`).
struct Measurement {
  std::array<std::string, field_count> texts;  // as received, shorter where the reply ended early
  std::array<std::int16_t, field_count> values{};
  std::array<float, field_count> scaled{};
};

}  // namespace vosklar
