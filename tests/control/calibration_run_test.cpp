#include "control/calibration_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/key_code.hpp"
#include "control/program.hpp"
#include "profile/profile_file.hpp"
#include "setpoints/setpoints.hpp"
#include "support/fakes.hpp"
#include "support/temp_folder.hpp"
#include "tester/simulated_port.hpp"

namespace vosklar {
namespace {

constexpr double ohms = 10'000;

// What a meter across the resistor reads at the anode setpoint: the supply the converter's
// code gives, less what the anode's sense resistor takes of it.
double pin_volts(float setpoint_v) {
  const auto code = static_cast<std::uint16_t>(converter_code(Supply::anode, setpoint_v));
  return supply_volts({code, 0, 0, 0}).anode * ohms / (ohms + anode_sense_ohms);
}

// The whole program against the simulated tester with a 10k resistor on its socket, its
// fields `error_percent` off (none: the EL84 on it, cold), the profile in use a file of the
// shipped one.
struct Bench {
  explicit Bench(bool headless, std::optional<double> error_percent = 3.0, bool resistor = true)
      : port(io, TesterBehaviour::normal, default_valve_model(), 0, default_tester_profile(), 1,
             CalibrationBench{resistor ? std::optional<double>(ohms) : std::nullopt,
                              error_percent}) {
    io.is_redirected = headless;
    std::ofstream(profile_path) << default_tester_profile_text();
    settings = {ohms, std::array<double, 2>{pin_volts(100), pin_volts(300)}, profile_path};
    program.inputs.calibration = &settings;
  }
  testing::FakeIo io;
  SimulatedPort port;
  Console console = testing::cleared_console(50);
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
  testing::TempFolder folder;
  std::string profile_path = folder / "tester.txt";
  CalibrationSettings settings;
};

// The cathode current the console reads by `profile` off the resistor at every step of the
// anode's range, against the truth, the largest share it is off where it is 2 mA or more.
double worst_percent_off(Bench& bench, const TesterProfile& profile) {
  bench.program.inputs.profile = profile;
  bench.program.inputs.calibration = nullptr;
  const SweepSettings sweep = calibration_sweep();
  SweepResult result;
  open(bench.channel);
  run_sweep(bench.program, sweep, result);
  EXPECT_EQ(result.end, SweepEnd::completed);
  double worst = 0;
  for (const LogRecord& record : result.table.records) {
    const double truth = pin_volts(record.setpoint_v[0]) / ohms * 1000;
    if (truth < 2.0) continue;
    worst = std::max(worst, std::fabs(record.currents.cathode_ma - truth) / truth * 100);
  }
  EXPECT_EQ(result.measured, sweep.points.size());
  return worst;
}

// A tester 3 % high and 3 steps up reads the resistor 3 % off by the shipped profile; run
// headless, the calibration finds both, writes the profile in use (the old one kept beside it),
// and by what it wrote the resistor reads V/R within 0.5 % from 2 mA to the top of the range.
TEST(Calibration, AFieldErrorFoundAndTheResistorReadsVOverRAfterwards) {
  Bench bench(true);
  const std::string old_text = testing::file_bytes(bench.profile_path);
  EXPECT_EQ(run(bench.program), exit_status::normal);
  EXPECT_FALSE(bench.program.outcome.profile_lost) << bench.program.outcome.farewell;
  EXPECT_FALSE(bench.port.tester().state().high_voltage_on);
  EXPECT_EQ(testing::file_bytes(bench.profile_path + ".old"), old_text);
  const ProfileReading written = load_tester_profile(bench.profile_path, "");
  ASSERT_EQ(written.error, "");
  for (Reading field : {Reading::cathode1x_ma, Reading::cathode5x_ma, Reading::anode2_v}) {
    const FieldScale& scale = written.profile.fields[static_cast<std::size_t>(field)];
    SCOPED_TRACE(std::string(reading_name(field)));
    EXPECT_NEAR(scale.offset_steps, field_error_steps, 1.0);
  }
  EXPECT_NEAR(written.profile.fields[static_cast<std::size_t>(Reading::negative_v)].offset_steps,
              3.0, 1e-9);
  const std::string& report = bench.program.outcome.report;
  EXPECT_NE(report.find("cathode1x_ma  0.0237"), std::string::npos) << report;
  EXPECT_NE(report.find("+3.0"), std::string::npos) << report;  // how far the old one was off
  EXPECT_NE(report.find("profile written to " + bench.profile_path), std::string::npos);

  // The same tester read by the shipped profile, then by the calibrated one.
  Bench before(true);
  const double off_before = worst_percent_off(before, default_tester_profile());
  EXPECT_GT(off_before, 2.5);
  EXPECT_LT(off_before, 4.0);
  Bench after(true);
  EXPECT_LT(worst_percent_off(after, written.profile), 0.5);
}

// On the console the operator confirms the resistor first and types the meter's readings with
// the high voltage on; Esc at either leaves the profile as it was, the supplies off.
TEST(Calibration, OnTheConsoleConfirmedAndTheMeterTyped) {
  const struct {
    KeyCode confirm;
    std::vector<std::string> readings;  // each typed with its Enter once its setpoint is held
    bool written;
  } cases[] = {
      {key::escape, {}, false},
      {key::enter, {"\x1b"}, false},
      {key::enter, {"99.51\r", "299.31\r"}, true},
      {key::enter, {"99.51\r", "\x1b"}, false},
      // A reading that is none is asked for again.
      {key::enter, {".\r99.51\r", "299.31\r"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.readings.size());
    Bench bench(false);
    bench.settings.meter.reset();
    const std::string old_text = testing::file_bytes(bench.profile_path);
    // What is asked, and what is typed, stays within the status line.
    bool typed_in_sight = false;
    bench.io.on_status = [&](std::string_view text) {
      if (text.find("Enter calibrates") == std::string_view::npos &&
          text.find("HIGH VOLTAGE ON") == std::string_view::npos)
        return;
      EXPECT_LE(text.size(), 80u) << text;
      typed_in_sight = typed_in_sight || text.ends_with(
                                             "300 V: what the meter reads (V; Enter, Esc "
                                             "stops): 299.31");
    };
    bench.io.type(c.confirm);
    // The pulse sweep takes about 10 s on the line, the setpoint after a reading half a second.
    for (std::size_t r = 0; r < c.readings.size(); ++r)
      for (std::size_t i = 0; i < c.readings[r].size(); ++i)
        bench.io.type(static_cast<KeyCode>(c.readings[r][i]), i > 0    ? 100
                                                              : r == 0 ? 30'000
                                                                       : 5'000);
    bench.io.type(key::f11, 30'000);
    EXPECT_EQ(run(bench.program), exit_status::normal);
    EXPECT_FALSE(bench.port.tester().state().high_voltage_on);
    EXPECT_EQ(testing::file_bytes(bench.profile_path) != old_text, c.written)
        << bench.program.outcome.farewell;
    EXPECT_EQ(typed_in_sight, c.written);
    if (c.written) {
      const ProfileReading written = load_tester_profile(bench.profile_path, "");
      ASSERT_EQ(written.error, "");
      EXPECT_NEAR(field_value(written.profile, Reading::anode2_v, 6133), 299.31, 0.02);
    }
  }
}

// Nothing on the socket (a cold valve draws nothing): no current field rises, and no profile is
// written; the old one stays as it was.
TEST(Calibration, NoResistorNoProfile) {
  Bench bench(true, std::nullopt, false);
  const std::string old_text = testing::file_bytes(bench.profile_path);
  EXPECT_EQ(run(bench.program), exit_status::normal);
  EXPECT_TRUE(bench.program.outcome.profile_lost);
  EXPECT_NE(
      bench.program.outcome.farewell.find("cathode1x_ma was within its range at 21 points and did "
                                          "not rise with the current"),
      std::string::npos)
      << bench.program.outcome.farewell;
  EXPECT_EQ(testing::file_bytes(bench.profile_path), old_text);
  EXPECT_FALSE(std::filesystem::exists(bench.profile_path + ".old"));
}

}  // namespace
}  // namespace vosklar
