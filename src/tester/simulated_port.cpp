#include "tester/simulated_port.hpp"

#include <algorithm>
#include <cmath>

namespace vosklar {

namespace {

// A byte that came with a line fault is handed over with its top bit set.
constexpr std::uint8_t damaged_mark = 0x80;

}  // namespace

SimulatedPort::SimulatedPort(Clock& clock, TesterBehaviour behaviour, const ValveModel& valve,
                             double noise_percent, const TesterProfile& profile,
                             std::uint32_t noise_seed, const CalibrationBench& bench)
    : clock_(clock),
      tester_(behaviour, tester_measure_time_us, valve, noise_percent, profile, noise_seed, bench) {
}

std::int64_t SimulatedPort::now_us() const { return clock_.now_us(); }

void SimulatedPort::open() { open_ = true; }

void SimulatedPort::close() { open_ = false; }

void SimulatedPort::write(std::uint8_t byte) {
  if (!open_) return;
  const double arrives =
      std::max(static_cast<double>(now_us()), line_to_tester_free_us_) + tester_byte_time_us;
  line_to_tester_free_us_ = arrives;
  tester_.receive(byte, static_cast<std::int64_t>(std::ceil(arrives)));
}

PortRead SimulatedPort::read(std::uint8_t* into, std::size_t room) {
  const std::int64_t now = now_us();
  PortRead result;
  if (!open_) return result;
  // What does not fit stays on the line for the next read.
  for (const TimedByte& b : tester_.take_due(now, room)) {
    into[result.count++] = b.line_fault ? static_cast<std::uint8_t>(b.byte | damaged_mark) : b.byte;
    result.line_fault = result.line_fault || b.line_fault;
  }
  const auto next = tester_.next_due_us();
  result.gone = tester_.is_gone(now) && (!next || *next > now);
  return result;
}

ModemLines SimulatedPort::modem_lines() { return tester_.modem_lines(now_us()); }

std::int64_t SimulatedPort::wake_in_us() const {
  const std::int64_t now = now_us();
  std::optional<std::int64_t> wake = tester_.next_due_us();
  if (const auto gone = tester_.gone_at_us(); gone && *gone > now) {
    wake = wake ? std::min(*wake, *gone) : *gone;
  }
  if (!wake) return -1;
  return std::max<std::int64_t>(*wake - now, 0);
}

std::string SimulatedPort::name() const { return "simulated tester"; }

std::unique_ptr<SerialPort> make_simulated_port(Clock& clock, TesterBehaviour behaviour,
                                                const ValveModel& valve, double noise_percent,
                                                const TesterProfile& profile,
                                                std::uint32_t noise_seed,
                                                const CalibrationBench& bench) {
  return std::make_unique<SimulatedPort>(clock, behaviour, valve, noise_percent, profile,
                                         noise_seed, bench);
}

}  // namespace vosklar
