#pragma once
#include <cstdint>

namespace vosklar {

// Milliseconds on a monotonic clock, and a pause. Tests give a clock that moves only when told.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() = 0;
  virtual void sleep_ms(int ms) = 0;
};

}  // namespace vosklar
