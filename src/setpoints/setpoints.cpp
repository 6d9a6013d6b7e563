#include "setpoints/setpoints.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "console/console.hpp"
#include "console/picture.hpp"
#include "console/screen_layout.hpp"

namespace vosklar {

namespace {

// The converter scales as the singles of the instrument's table: 2.56 steps per volt for the
// 0-400 V supplies, 1024 steps over 35 V of grid bias and over 18 V of filament. Each code is
// the floor of a product with one of these, so the bits of each single decide codes such as
// 511 for 200 V, and are checked against the table's.
constexpr float supply_steps_per_volt = 2.56f;
constexpr float grid_steps_per_volt = 1024.0f / 35.0f;
constexpr float filament_steps_per_volt = 1024.0f / 18.0f;
constexpr float filament_start = 6.3f;
static_assert(std::bit_cast<std::uint32_t>(supply_steps_per_volt) == 0x4023D70A);
static_assert(std::bit_cast<std::uint32_t>(grid_steps_per_volt) == 0x41EA0EA1);
static_assert(std::bit_cast<std::uint32_t>(filament_steps_per_volt) == 0x42638E39);
static_assert(std::bit_cast<std::uint32_t>(filament_start) == 0x40C9999A);

const std::array<SupplyInfo, 4> supplies{{
    {{200.0f, 0.0f, 400.0f},
     supply_steps_per_volt,
     false,
     screen::field_columns[0],
     picture::volts,
     "anode"},
    {{154.0f, 0.0f, 400.0f},
     supply_steps_per_volt,
     false,
     screen::field_columns[1],
     picture::volts,
     "screen"},
    {{-4.5f, -35.0f, 0.0f},
     grid_steps_per_volt,
     true,
     screen::field_columns[2],
     picture::volts,
     "grid"},
    {{filament_start, 0.0f, 18.0f},
     filament_steps_per_volt,
     false,
     screen::field_columns[3],
     picture::filament,
     "filament"},
}};

}  // namespace

const SupplyInfo& supply_info(Supply supply) { return supplies[static_cast<std::size_t>(supply)]; }

std::string_view supply_name(Supply supply) { return supply_info(supply).name; }

Setpoints built_in_setpoints() {
  Setpoints setpoints{};
  for (Supply supply : all_supplies) setpoint(setpoints, supply) = supply_info(supply).start;
  return setpoints;
}

// Both singles widened to double: the product of two 24-bit significands is exact there, so
// nothing is rounded before the floor. That is why 200 V gives 511, not 512.
double converter_code(Supply supply, float value) {
  const SupplyInfo& info = supply_info(supply);
  const double volts = info.magnitude ? std::fabs(static_cast<double>(value)) : value;
  return std::floor(static_cast<double>(info.steps_per_volt) * volts);
}

std::string code_hex(double code) {
  char digits[16];
  const auto whole = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(code)));
  std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(whole));
  std::string text = "0000" + std::string(digits);
  return text.substr(text.size() - 4);
}

std::string volts_text(float volts) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, volts).ptr;
  return std::string(text, end);
}

void show_setpoints(Console& console, const Setpoints& setpoints, CodeTexts& code_texts) {
  for (Supply supply : all_supplies) {
    const SupplyInfo& info = supply_info(supply);
    move_to(console, screen::row::setpoint_values, info.column);
    write_line(console, format_picture(info.picture, setpoint(setpoints, supply).value));
  }
  for (Supply supply : all_supplies) {
    move_to(console, screen::row::setpoint_codes, supply_info(supply).column);
    write_line(console, format_picture(picture::code,
                                       converter_code(supply, setpoint(setpoints, supply).value)));
  }
  for (Supply supply : all_supplies) {
    const auto index = static_cast<std::size_t>(supply);
    code_texts[index] = code_hex(converter_code(supply, setpoints[index].value));
    move_to(console, screen::row::setpoint_code_texts, supply_info(supply).column);
    write_line(console, code_texts[index]);
  }
}

}  // namespace vosklar
