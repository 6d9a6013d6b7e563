#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/serial_port.hpp"
#include "base/wire.hpp"
#include "tester/tester_behaviour.hpp"
#include "tester/valve_model.hpp"

namespace vosklar {

// 2400 baud, a start bit, 8 data bits and a stop bit.
inline constexpr double tester_byte_time_us = 10.0 * 1'000'000.0 / 2400.0;

// One byte the tester sends, with the time its stop bit has gone out.
struct TimedByte {
  std::uint8_t byte = 0;
  std::int64_t due_us = 0;
  bool line_fault = false;  // the byte arrives damaged (a framing error at the receiver)
};

// A readable command frame: the command number 1 to 6 and the four converter codes.
struct TesterFrame {
  int command = 0;
  SupplyCodes codes;
};

// Between the last echo of a frame and the first character of its answer the tester
// switches its supplies and lets its converters settle.
inline constexpr std::int64_t tester_measure_time_us = 20'000;
// What the scatter of its readings is drawn from when no seed is named: runs scatter alike.
inline constexpr std::uint32_t default_noise_seed = 1;

// "01" to "06", then four 4-digit upper-case hexadecimal codes; anything else is unreadable.
std::optional<TesterFrame> parse_tester_frame(std::string_view frame);
// Two status characters and the eight readings as 4-digit upper-case two's-complement hex.
std::string format_tester_reply(std::string_view status, const Readings& readings);

// The tester's end of the line as pure logic: bytes come in with the time they arrived
// whole, bytes go out each with the time it is done on the wire, one after the other at the
// line's pace. Times are microseconds on the caller's clock; calls come in time order.
class Tester {
 public:
  // `profile` says how the fields of a reply are made from what is measured; `bench` puts a
  // resistor on the socket and the fields off by an error.
  explicit Tester(TesterBehaviour behaviour = TesterBehaviour::normal,
                  std::int64_t measure_time_us = tester_measure_time_us,
                  const ValveModel& valve = default_valve_model(), double noise_percent = 0,
                  const TesterProfile& profile = default_tester_profile(),
                  std::uint32_t noise_seed = default_noise_seed,
                  const CalibrationBench& bench = {});

  void receive(std::uint8_t byte, std::int64_t at_us);
  // Removes and returns the bytes whose due time is not after now_us, in order, at most
  // `most` of them.
  std::vector<TimedByte> take_due(std::int64_t now_us, std::size_t most = SIZE_MAX);
  std::optional<std::int64_t> next_due_us() const;

  ModemLines modem_lines(std::int64_t now_us) const;
  // The time the tester goes away (`gone` only, once its first frame is complete).
  std::optional<std::int64_t> gone_at_us() const { return gone_at_us_; }
  bool is_gone(std::int64_t now_us) const { return gone_at_us_ && now_us >= *gone_at_us_; }

  const SupplyState& state() const { return state_; }
  TesterBehaviour behaviour() const { return behaviour_; }
  const ValveModel& valve() const { return valve_; }

 private:
  struct Queued {
    std::uint8_t byte;
    double due_us;
    bool line_fault;
  };

  double send(std::uint8_t byte, double ready_us, bool line_fault = false);
  void reset(std::int64_t at_us);
  void complete_frame(double echo_done_us);
  std::string reply_to(std::string_view frame);

  TesterBehaviour behaviour_;
  double measure_time_us_;
  ValveModel valve_;  // a copy: a worn one is made for this tester alone
  ReadingNoise noise_;
  TesterProfile profile_;  // with the bench's field error in it
  std::optional<double> resistor_ohms_;
  SupplyState state_;
  std::string frame_;
  std::deque<Queued> out_;
  double line_free_us_ = 0;
  std::optional<std::int64_t> cts_low_from_us_;
  std::optional<std::int64_t> gone_at_us_;
};

}  // namespace vosklar
