#include "tester/line_pacing.hpp"

#include <algorithm>
#include <cmath>

#include "tester/tester.hpp"

namespace vosklar {

std::int64_t LinePacing::released_by(std::int64_t now_us) const {
  return usb_tick_us > 0 ? now_us / usb_tick_us * usb_tick_us : now_us;
}

std::int64_t LinePacing::release_tick(std::int64_t due_us) const {
  if (usb_tick_us <= 0) return due_us;
  return (due_us + usb_tick_us - 1) / usb_tick_us * usb_tick_us;
}

std::int64_t LinePacing::heard_at(std::int64_t arrived_us) {
  if (!pace_inbound) return arrived_us;
  inbound_free_us =
      std::max(static_cast<double>(arrived_us), inbound_free_us) + tester_byte_time_us;
  return static_cast<std::int64_t>(std::ceil(inbound_free_us));
}

bool ConsoleWatch::closed(bool there, std::int64_t now_us) {
  seen = seen || there;
  if (there) {
    away_since = -1;
    return false;
  }
  if (!seen) return false;
  if (away_since < 0) away_since = now_us;
  return now_us - away_since >= console_closed_for_us;
}

std::optional<std::int64_t> earliest(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace vosklar
