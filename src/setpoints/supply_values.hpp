#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "setpoints/setpoints.hpp"

namespace vosklar {

// The supply the command line or the valve file names.
std::optional<Supply> parse_supply_name(std::string_view name);

// A volt value read from text as the operator's entry reads it, within the supply's bounds.
struct SupplyValue {
  float volts = 0.0f;
  std::string error;  // empty when the text was one number within the bounds
};

// Reads `text` with the console's own number reader and checks it against the supply's bounds,
// the same two tests an entry on row 6 makes. The error names the supply and its bounds.
SupplyValue read_supply_value(Supply supply, std::string_view text);
// "the anode setpoint lies from 0 to 400 V".
std::string bounds_text(Supply supply);

}  // namespace vosklar
