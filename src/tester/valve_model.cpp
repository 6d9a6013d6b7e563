#include "tester/valve_model.hpp"

#include <algorithm>
#include <cmath>

namespace vosklar {

namespace {

// The converters: codes per volt of each supply (a code of 1024 is the full range).
constexpr double anode_codes_per_volt = 2.56;
constexpr double screen_codes_per_volt = 2.56;
constexpr double grid_codes_per_volt = 1024.0 / 35.0;
constexpr double filament_codes_per_volt = 1024.0 / 18.0;

// How the readings are scaled. Anode_1 is the anode converter's own monitor: volts in steps
// of 0.390625 V, so it reads back the anode code itself. Every other reading goes through a
// 16-bit converter in steps of 1/1024 of its unit, which limits it to -32.0 .. +32.0:
//  - Anode_2 and Screen_2 sense the voltage at the valve's pins (after the sense resistors
//    below) through a 16:1 divider, so the whole 0..400 V range fits: 200 V reads 12.5.
//  - Screen_1 is the screen supply before its sense resistor, through the same divider.
//  - The currents read in mA; the 1X range ends at 32 mA, so the 5X range (current / 5)
//    carries heavier valves up to 160 mA.
//  - The negative supply reads in volts; below -32 V it saturates like the converter does.
constexpr double anode_1_volts_per_step = 0.390625;
constexpr double steps_per_unit = 1024.0;
constexpr double sense_divider = 16.0;
constexpr double cathode_5x_range = 5.0;

// Sense resistors in kilohms, so that mA times kilohms gives volts.
constexpr double anode_sense_kohm = 0.1;
constexpr double screen_sense_kohm = 1.0;

// A pentode of the EL84 kind: cathode current k * (Vg + Va/mu_anode + Vs/mu_screen)^1.5,
// about 24 mA at the console's start setpoints. The screen takes the share
// Vs / (Vs + screen_share_factor * Va) of it, all of it when the anode is at 0 V. Emission
// grows with the filament voltage up to its rating.
constexpr double perveance_ma = 2.4;
constexpr double mu_anode = 200.0;
constexpr double mu_screen = 19.0;
constexpr double screen_share_factor = 6.0;
constexpr double rated_filament_volts = 6.3;

std::int16_t to_raw(double value) {
  const double steps = std::round(value);
  return static_cast<std::int16_t>(std::clamp(steps, -32768.0, 32767.0));
}

}  // namespace

SupplyVolts supply_volts(const SupplyCodes& codes) {
  return {codes.anode / anode_codes_per_volt, codes.screen / screen_codes_per_volt,
          -codes.grid / grid_codes_per_volt, codes.filament / filament_codes_per_volt};
}

ValveCurrents valve_currents(const SupplyVolts& volts) {
  const double drive = volts.grid + volts.anode / mu_anode + volts.screen / mu_screen;
  const double emission = std::clamp(volts.filament / rated_filament_volts, 0.0, 1.0);
  if (drive <= 0 || emission <= 0) return {};
  const double cathode = emission * perveance_ma * std::pow(drive, 1.5);
  const double share = volts.screen / (volts.screen + screen_share_factor * volts.anode);
  return {cathode, cathode * share};
}

Readings measure(const SupplyState& state) {
  const SupplyVolts set = supply_volts(state.codes);
  SupplyVolts out;
  if (state.high_voltage_on) {
    out.anode = set.anode;
    out.screen = set.screen;
  }
  // The bias comes up with any other supply: a valve never sees high voltage without it.
  if (state.high_voltage_on || state.filament_on) out.grid = set.grid;
  if (state.filament_on) out.filament = set.filament;

  const ValveCurrents current = state.high_voltage_on ? valve_currents(out) : ValveCurrents{};
  const double anode_pin = out.anode - (current.cathode_ma - current.screen_ma) * anode_sense_kohm;
  const double screen_pin = out.screen - current.screen_ma * screen_sense_kohm;
  return {
      to_raw(out.anode / anode_1_volts_per_step),
      to_raw(std::max(anode_pin, 0.0) / sense_divider * steps_per_unit),
      to_raw(out.screen / sense_divider * steps_per_unit),
      to_raw(std::max(screen_pin, 0.0) / sense_divider * steps_per_unit),
      to_raw(current.screen_ma * steps_per_unit),
      to_raw(current.cathode_ma * steps_per_unit),
      to_raw(current.cathode_ma / cathode_5x_range * steps_per_unit),
      to_raw(out.grid * steps_per_unit),
  };
}

}  // namespace vosklar
