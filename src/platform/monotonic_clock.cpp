#include "platform/monotonic_clock.hpp"

#include <chrono>
#include <thread>

namespace vosklar {

std::int64_t monotonic_ms() { return monotonic_us() / 1000; }

std::int64_t monotonic_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void MonotonicClock::sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vosklar
