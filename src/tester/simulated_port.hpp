#pragma once
#include <memory>

#include "base/clock.hpp"
#include "base/serial_port.hpp"
#include "tester/tester.hpp"

namespace vosklar {

// The simulated tester in the console's own process, standing where the serial device does.
// Both directions of the line run at 2400 baud on the given clock: a byte written reaches the
// tester one byte time after the line is free, and its answers can be read once they are due.
class SimulatedPort : public SerialPort {
 public:
  SimulatedPort(Clock& clock, TesterBehaviour behaviour,
                const ValveModel& valve = default_valve_model(), double noise_percent = 0,
                const TesterProfile& profile = default_tester_profile(),
                std::uint32_t noise_seed = default_noise_seed, const CalibrationBench& bench = {});

  void open() override;
  PortRead read(std::uint8_t* into, std::size_t room) override;
  void write(std::uint8_t byte) override;
  ModemLines modem_lines() override;
  bool drain(Clock&, int) override { return true; }
  void discard_output() override {}
  void close() override;
  std::int64_t wake_in_us() const override;
  std::string name() const override;

  const Tester& tester() const { return tester_; }

 private:
  std::int64_t now_us() const;

  Clock& clock_;
  Tester tester_;
  double line_to_tester_free_us_ = 0;
  bool open_ = false;
};

// `valve` is the valve on the tester's socket; its current readings scattered by
// `noise_percent` (see ReadingNoise) as the seed `noise_seed` draws it; `profile` says how its
// replies' fields are made (the console's own, so that a simulated tester reads as the one it
// stands in for); `bench` what a calibration puts on it.
std::unique_ptr<SerialPort> make_simulated_port(
    Clock& clock, TesterBehaviour behaviour, const ValveModel& valve = default_valve_model(),
    double noise_percent = 0, const TesterProfile& profile = default_tester_profile(),
    std::uint32_t noise_seed = default_noise_seed, const CalibrationBench& bench = {});

}  // namespace vosklar
