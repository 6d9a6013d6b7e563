#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tester/tester.hpp"

namespace vosklar::test {

// The start setpoints' codes: anode 01FF, screen 018A, grid 0083, filament 0166.
inline std::string frame_for(std::string_view command) {
  return std::string(command) + "01FF018A00830166";
}

// What the tester sent while one frame went in.
struct FrameExchange {
  std::vector<TimedByte> echoes;  // bytes due before the next byte was sent
  std::vector<TimedByte> after;   // everything due after the last byte, up to a quiet line
  std::string reply() const {
    std::string text;
    for (const auto& b : after) text += static_cast<char>(b.byte);
    return text;
  }
};

// Sends a frame the way the console does: one byte, then wait for its echo before the next.
// An echo is due one byte time after its byte; a tester that has none lets the driver go on.
// Times move on from `now_us`, which is left at the end of the exchange.
inline FrameExchange send_frame(Tester& tester, std::string_view frame, std::int64_t& now_us) {
  constexpr std::int64_t echo_wait_us = 6'250;
  constexpr std::int64_t quiet_line_us = 10'000'000;
  FrameExchange exchange;
  for (char c : frame) {
    now_us += 4167;  // the byte's own time on the line
    tester.receive(static_cast<std::uint8_t>(c), now_us);
    if (c == 27) continue;
    const auto echo = tester.take_due(now_us + echo_wait_us, 1);
    if (echo.empty()) continue;
    exchange.echoes.push_back(echo.front());
    now_us = echo.front().due_us;
  }
  exchange.after = tester.take_due(now_us + quiet_line_us);
  if (!exchange.after.empty()) now_us = exchange.after.back().due_us;
  return exchange;
}

inline std::int16_t reply_field(std::string_view reply, int field) {
  return static_cast<std::int16_t>(
      std::stoul(std::string(reply.substr(2 + 4 * (field - 1), 4)), nullptr, 16));
}

}  // namespace vosklar::test
