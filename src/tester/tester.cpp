#include "tester/tester.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "base/commands.hpp"
#include "base/text.hpp"

namespace vosklar {

namespace {

constexpr std::string_view status_measurement = "01";
constexpr std::string_view status_unreadable = "02";

// What each command does to the supplies. A pulse measurement puts the high voltage on the
// valve only while it measures.
struct CommandAction {
  bool set_filament;
  bool filament_on;
  bool set_high_voltage;
  bool high_voltage_on;
  bool pulse;
};

constexpr std::array<CommandAction, commands.size()> command_actions{{
    {true, true, false, false, false},    // 01 filaments on
    {false, false, false, false, true},   // 02 pulse measurement
    {false, false, true, true, false},    // 03 high voltage on
    {false, false, true, false, false},   // 04 high voltage off
    {false, false, false, false, false},  // 05 measure voltages
    {true, false, true, false, false},    // 06 all off
}};

// The drop comes after this many bytes of a frame, half way through the codes.
constexpr std::size_t cts_drop_after = 9;
// A tester stuck in a loop sends its answer over and over: 18 copies, 612 bytes.
constexpr std::size_t flood_copies = 18;
constexpr std::size_t short_reply_length = 10;
// Where the disguised replies put their bytes: the first character of the third field, the
// seventh field, and the last character.
constexpr std::size_t percent_at = reply_field_start(2);
constexpr std::size_t ansi_at = reply_field_start(6);
constexpr std::string_view ansi_clear = "\x1B[2J";
constexpr std::uint8_t form_feed = 12;
// Readings beyond what the console's pictures hold, so that it shows their oversize form:
// Anode_1 at 1600.0 V, then the ends of the 16-bit range and the first values past four
// digits either way.
constexpr Readings oversize_readings{0x1000, -32768, 32767, 10000, -1000, 12775, 26390, -4585};

std::optional<std::uint16_t> parse_code(std::string_view text) {
  std::uint16_t value = 0;
  for (char c : text) {
    // The console writes its codes in upper case: a lower-case digit is not one it sends.
    const int digit = hex_digit(c);
    if (digit < 0 || c > 'F') return std::nullopt;
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  return value;
}

std::int64_t whole_us(double us) { return static_cast<std::int64_t>(std::ceil(us)); }

}  // namespace

std::optional<TesterFrame> parse_tester_frame(std::string_view frame) {
  if (frame.size() != frame_length) return std::nullopt;
  const Command* command = command_for_code(frame.substr(0, command_digits));
  if (!command) return std::nullopt;
  std::array<std::uint16_t, 4> codes{};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const auto code = parse_code(frame.substr(frame_code_start(i), code_digits));
    if (!code) return std::nullopt;
    codes[i] = *code;
  }
  return TesterFrame{command_number(*command), {codes[0], codes[1], codes[2], codes[3]}};
}

std::string format_tester_reply(std::string_view status, const Readings& readings) {
  std::string reply(status);
  for (std::int16_t reading : readings) reply += hex_word(static_cast<std::uint16_t>(reading));
  return reply;
}

Tester::Tester(TesterBehaviour behaviour, std::int64_t measure_time_us, const ValveModel& valve,
               double noise_percent, const TesterProfile& profile, std::uint32_t noise_seed,
               const CalibrationBench& bench)
    : behaviour_(behaviour), measure_time_us_(static_cast<double>(measure_time_us)), valve_(valve),
      noise_(noise_percent, noise_seed),
      profile_(bench.field_error_percent ? erred_profile(profile, *bench.field_error_percent)
                                         : profile),
      resistor_ohms_(bench.resistor_ohms) {}

double Tester::send(std::uint8_t byte, double ready_us, bool line_fault) {
  const double due = std::max(ready_us, line_free_us_) + tester_byte_time_us;
  line_free_us_ = due;
  out_.push_back({byte, due, line_fault});
  return due;
}

void Tester::receive(std::uint8_t byte, std::int64_t at_us) {
  if (gone_at_us_) return;
  if (byte == reset_byte) {
    reset(at_us);
    return;
  }
  const double echo_done = behaviour_ == TesterBehaviour::no_echo
                               ? static_cast<double>(at_us)
                               : send(byte, static_cast<double>(at_us));
  frame_ += static_cast<char>(byte);
  if (behaviour_ == TesterBehaviour::drop_cts && frame_.size() == cts_drop_after &&
      !cts_low_from_us_) {
    cts_low_from_us_ = at_us;
  }
  if (frame_.size() == frame_length) complete_frame(echo_done);
}

void Tester::reset(std::int64_t at_us) {
  // Like a power-on reset: the partial frame is forgotten, the supplies go off and whatever
  // had not yet started out on the line is never sent.
  frame_.clear();
  state_ = SupplyState{};
  while (!out_.empty() && out_.back().due_us - tester_byte_time_us >= static_cast<double>(at_us))
    out_.pop_back();
  line_free_us_ = out_.empty() ? 0 : out_.back().due_us;
}

void Tester::complete_frame(double echo_done_us) {
  const std::string frame = std::exchange(frame_, {});
  if (behaviour_ == TesterBehaviour::gone) {
    gone_at_us_ = whole_us(echo_done_us);
    return;
  }
  const std::string reply = reply_to(frame);
  const std::size_t copies = behaviour_ == TesterBehaviour::flood ? flood_copies : 1;
  double ready = echo_done_us + measure_time_us_;
  for (std::size_t copy = 0; copy < copies; ++copy) {
    for (std::size_t i = 0; i < reply.size(); ++i) {
      const bool damaged = behaviour_ == TesterBehaviour::line_fault && i == 0;
      ready = send(static_cast<std::uint8_t>(reply[i]), ready, damaged);
    }
  }
}

std::string Tester::reply_to(std::string_view frame) {
  const auto parsed = parse_tester_frame(frame);
  std::string reply;
  if (!parsed) {
    reply = format_tester_reply(status_unreadable, Readings{});
  } else {
    const CommandAction& action = command_actions[parsed->command - 1];
    state_.codes = parsed->codes;
    if (action.set_filament) state_.filament_on = action.filament_on;
    if (action.set_high_voltage) state_.high_voltage_on = action.high_voltage_on;
    SupplyState measured = state_;
    if (action.pulse) measured.high_voltage_on = true;
    reply = format_tester_reply(status_measurement,
                                measure(measured, valve_, &noise_, profile_, resistor_ohms_));
  }
  switch (behaviour_) {
    case TesterBehaviour::percent:
      reply[percent_at] = '%';
      break;
    case TesterBehaviour::ansi:
      reply.replace(ansi_at, ansi_clear.size(), ansi_clear);
      reply.back() = static_cast<char>(form_feed);
      break;
    case TesterBehaviour::short_reply:
      reply.resize(short_reply_length);
      break;
    case TesterBehaviour::oversize:
      if (parsed) reply = format_tester_reply(status_measurement, oversize_readings);
      break;
    default:
      break;
  }
  return reply;
}

std::vector<TimedByte> Tester::take_due(std::int64_t now_us, std::size_t most) {
  std::vector<TimedByte> due;
  while (due.size() < most && !out_.empty() && whole_us(out_.front().due_us) <= now_us) {
    const Queued& q = out_.front();
    due.push_back({q.byte, whole_us(q.due_us), q.line_fault});
    out_.pop_front();
  }
  return due;
}

std::optional<std::int64_t> Tester::next_due_us() const {
  if (out_.empty()) return std::nullopt;
  return whole_us(out_.front().due_us);
}

ModemLines Tester::modem_lines(std::int64_t now_us) const {
  if (is_gone(now_us)) return {false, false};
  ModemLines lines;
  lines.dsr = behaviour_ != TesterBehaviour::no_dsr;
  lines.cts = !(cts_low_from_us_ && now_us >= *cts_low_from_us_);
  return lines;
}

}  // namespace vosklar
