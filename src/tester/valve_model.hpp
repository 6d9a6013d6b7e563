#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string_view>

#include "base/valve_law.hpp"
#include "profile/tester_profile.hpp"

namespace vosklar {

// The four converter codes a command frame carries, in frame order.
struct SupplyCodes {
  std::uint16_t anode = 0;
  std::uint16_t screen = 0;
  std::uint16_t grid = 0;
  std::uint16_t filament = 0;
};

// What the tester has loaded into its converters and which supplies it has switched on.
struct SupplyState {
  SupplyCodes codes;
  bool filament_on = false;
  bool high_voltage_on = false;
};

// The supplies' outputs in volts; the grid is negative.
struct SupplyVolts {
  double anode = 0;
  double screen = 0;
  double grid = 0;
  double filament = 0;
};

// Currents through the valve in milliamperes. The cathode gives what the anode and the
// screen take (the grid, never positive here, takes nothing).
struct ValveCurrents {
  double anode_ma = 0;
  double screen_ma = 0;
  double cathode_ma = 0;
};

// The eight raw readings of a measurement reply, in reply order: Anode_1, Anode_2, Screen_1,
// Screen_2, screen current, cathode current 1X, cathode current 5X, negative supply.
using Readings = std::array<std::int16_t, 8>;

// A point of the data sheet: the supplies and what the valve draws there.
struct OperatingPoint {
  double anode_volts = 0;
  double screen_volts = 0;  // unused for a triode
  double grid_volts = 0;
  double anode_ma = 0;
  double screen_ma = 0;  // unused for a triode
};

// One valve type: its law (Koren's, base/valve_law.hpp), whose perveances kg1 and kg2 are
// fitted so that it meets the data sheet's typical operating point (with its heater at the
// rated voltage).
struct ValveModel {
  std::string_view name;  // its other numbers are in the table of valve names
  ValveLaw law;
  double heater_volts = 0;
  OperatingPoint typical;
  // The share of a new cathode's emission this one still gives, 1 for a new valve: a worn
  // cathode draws that share of every current at every voltage, and its gm with it.
  double emission = 1.0;
};

// Every valve the simulated tester can have on its socket.
std::span<const ValveModel> valve_models();
// By any of the valve's numbers (base/valve_names.hpp), in any case: the valve's own model where
// its sheet's figures are its own (the 5881's), else its type's; nullptr for a valve it has no
// model of.
const ValveModel* find_valve_model(std::string_view name);
// The valve on the socket when none is chosen: an EL84.
inline constexpr std::string_view default_valve_name = "EL84";
const ValveModel& default_valve_model();
// The same valve with a cathode that gives `percent` of its emission (0 to 100).
ValveModel worn_valve(const ValveModel& valve, double percent);

// How the tester reports what it measures is its profile, the shipped one
// (data/tester.txt, built in: `default_tester_profile()`), so that what the console reads
// from a reply is what the tester meant. Its dividers and sense ranges are chosen so that
// every field stays within the four digits the console shows (-999 to 9999) for every setpoint
// the console can send and every valve above: the voltages but Anode_1 through a 50:1
// divider, the screen and the cathode current in units of 25 mA, the cathode current once more
// in units of 5 mA up to 40 mA. Every sense converter spans -8.0 to 8.0 after the console's
// scaling (raw -8192 to 8192) and holds there beyond it; only the 5X range ever gets there.
// The high-voltage supplies give at most this much current together; a valve driven harder
// than they regulate pulls them down, so the cathode current comes ever closer to the limit
// and never reaches it. Every data sheet's point here draws less than they regulate, so that a
// valve's figures there are its own and not the supplies'.
inline constexpr double supply_current_limit_ma = 180.0;
inline constexpr double supply_regulated_ma = 160.0;

// The supplies' volts for the codes; a code above 1024 drives its converter to full range.
SupplyVolts supply_volts(const SupplyCodes& codes);
// The share of its currents a valve's cathode gives with `filament_volts` on a heater rated
// `heater_volts` when it gives `emission` of a new one's at its rated heater (1 for a new
// valve). A factor of its own beside the valve's law. What a cathode can emit falls steeply
// with its temperature, and a new one has emission to spare, so at 90 % heater a new valve
// loses a few percent of its currents and its gm; a worn one has little to spare and loses
// much more, as the life test of gm testers finds. At the rated heater it is `emission`.
double heater_emission(double filament_volts, double heater_volts, double emission);
// The valve driven at the given voltages, within the supplies' current limit.
ValveCurrents valve_currents(const ValveModel& valve, const SupplyVolts& volts);
// The scatter of a real tester's current readings: each current it reads is off by a random
// share of itself, normally distributed with a standard deviation of `percent` %, drawn
// afresh for every measurement (the same seed gives the same scatter). The voltages it reads
// stay exact, to their converters' step.
class ReadingNoise {
 public:
  explicit ReadingNoise(double percent = 0, std::uint32_t seed = 1);
  double percent() const { return percent_; }
  double scattered(double value);

 private:
  double percent_;
  std::mt19937 engine_;
  std::normal_distribution<double> normal_;
};

// The most scatter the simulated tester takes: beyond it a reading says little.
inline constexpr double most_noise_percent = 50.0;

// What a calibration needs of the simulated tester: a known resistor on its socket in place of
// the valve, between anode and cathode (its current V/R in both cathode fields, nothing in the
// screen's), and fields that read off by a known error, so that the calibration has something
// to find.
struct CalibrationBench {
  std::optional<double> resistor_ohms;
  // Every current field reads this many percent high, and every field, voltages too, reads
  // `field_error_steps` steps above what it should.
  std::optional<double> field_error_percent;
};
inline constexpr double field_error_steps = 3;
// The anode's current-sense resistor, in series with whatever is on the socket.
inline constexpr double anode_sense_ohms = 10.0;
// The most --field-error takes either way: beyond it a tester is broken, not off.
inline constexpr double most_field_error_percent = 50;

// The profile by which a tester whose fields are off by `percent` (as above) makes its fields,
// when `profile` is what they should be worth.
TesterProfile erred_profile(const TesterProfile& profile, double percent);

// What the tester's converters read with the supplies switched as given, each field made by
// the profile from what it measures; its currents scattered by `noise` when one is given. With
// a resistor the valve is not on the socket.
Readings measure(const SupplyState& state, const ValveModel& valve = default_valve_model(),
                 ReadingNoise* noise = nullptr,
                 const TesterProfile& profile = default_tester_profile(),
                 std::optional<double> resistor_ohms = std::nullopt);

}  // namespace vosklar
