#pragma once
#include <array>
#include <cstdint>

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

// Currents through the valve in milliamperes.
struct ValveCurrents {
  double cathode_ma = 0;
  double screen_ma = 0;
};

// The eight raw readings of a measurement reply, in reply order: Anode_1, Anode_2, Screen_1,
// Screen_2, screen current, cathode current 1X, cathode current 5X, negative supply.
using Readings = std::array<std::int16_t, 8>;

SupplyVolts supply_volts(const SupplyCodes& codes);
// The valve on the socket, a pentode of the EL84 kind, driven at the given voltages.
ValveCurrents valve_currents(const SupplyVolts& volts);
// What the tester's converters read back with the supplies switched as given.
Readings measure(const SupplyState& state);

}  // namespace vosklar
