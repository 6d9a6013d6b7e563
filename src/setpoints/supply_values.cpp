#include "setpoints/supply_values.hpp"

#include "setpoints/number_reader.hpp"

namespace vosklar {

std::optional<Supply> parse_supply_name(std::string_view name) {
  for (Supply supply : all_supplies)
    if (supply_name(supply) == name) return supply;
  return std::nullopt;
}

std::string bounds_text(Supply supply) {
  const SupplySetpoint& start = supply_info(supply).start;
  return "the " + std::string(supply_name(supply)) + " setpoint lies from " +
         volts_text(start.lower) + " to " + volts_text(start.upper) + " V";
}

SupplyValue read_supply_value(Supply supply, std::string_view text) {
  // The entry reads an empty line as 0, as the instrument's own did; a value left out of a
  // command line or a file is a slip, not a 0.
  if (text.find_first_not_of(" \t") == std::string_view::npos)
    return {0.0f, "no value given (" + bounds_text(supply) + ")"};
  const NumberReading reading = read_number_text(text);
  if (reading.refusal != NumberRefusal::none)
    return {0.0f, std::string(refusal_text(reading.refusal)) + " (" + bounds_text(supply) + ")"};
  // Compared as the single the entry stores, so that 18.00001 is refused for the filament.
  const SupplySetpoint& start = supply_info(supply).start;
  if (!(reading.value >= start.lower && reading.value <= start.upper))
    return {0.0f, "out of bounds: " + bounds_text(supply)};
  return {reading.value, {}};
}

}  // namespace vosklar
