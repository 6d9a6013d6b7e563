#pragma once
#include <cstdint>

#include "base/clock.hpp"

namespace vosklar {

// The clock the program tells its time by on Linux: monotonic, so that a changed wall clock
// moves no deadline. The console (on a terminal or headless) and the tester's trace read the
// same one, and a trace of each end of the line merges with the other by its stamps.
std::int64_t monotonic_ms();
std::int64_t monotonic_us();

// That clock alone, for what only stamps the time (the tester's trace).
class MonotonicClock : public Clock {
 public:
  std::int64_t now_ms() override { return monotonic_ms(); }
  std::int64_t now_us() override { return monotonic_us(); }
  void sleep_ms(int ms) override;
};

}  // namespace vosklar
