#pragma once
#include <cstdint>

namespace vosklar {

// Milliseconds on a monotonic clock, and a pause. Tests give a clock that moves only when told.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() = 0;
  // The same clock to the microsecond, for a simulated line whose bytes are 4,167 us apart.
  virtual std::int64_t now_us() { return now_ms() * 1000; }
  virtual void sleep_ms(int ms) = 0;
  // Sleeps until `fd` is readable or `ms` passed, whichever is first; may return early.
  virtual void sleep_until_readable(int /*fd*/, int ms) { sleep_ms(ms); }
};

}  // namespace vosklar
