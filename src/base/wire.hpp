#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vosklar {

// What the console and the tester say to each other on the line, the same at both ends.

// A command frame: the two-digit command ("01" to "06"), then the anode, screen, grid and
// filament converter codes as four hexadecimal digits each.
inline constexpr std::size_t command_digits = 2;
inline constexpr std::size_t code_digits = 4;
inline constexpr std::size_t frame_length = command_digits + 4 * code_digits;
static_assert(frame_length == 18);
// The command: one of the codes of `commands` (base/commands.hpp), "01" to "06".
using CommandCode = std::string;
// F10's all off: every supply off, the filaments' too.
inline constexpr std::string_view all_off_command = "06";
// F5's filaments on: the heater switched on at the filament voltage its frame carries.
inline constexpr std::string_view filaments_on_command = "01";
// F6's pulse measurement: the supplies pulsed to the frame's setpoints, the valve measured.
inline constexpr std::string_view pulse_measurement_command = "02";

// A reply: two hexadecimal status digits, then eight fields of four hexadecimal digits.
inline constexpr std::size_t status_digits = 2;
inline constexpr std::size_t field_digits = 4;
inline constexpr int field_count = 8;
inline constexpr std::size_t reply_length = status_digits + field_count * field_digits;
static_assert(reply_length == 34);

// Where code `supply` (0 to 3) of a frame and field `field` (0 to 7) of a reply begin.
constexpr std::size_t frame_code_start(std::size_t supply) {
  return command_digits + code_digits * supply;
}
constexpr std::size_t reply_field_start(std::size_t field) {
  return status_digits + field_digits * field;
}

// Esc on its own, outside a frame: the tester forgets a partial frame and switches off.
inline constexpr std::uint8_t reset_byte = 27;

// What a field's step is worth: Anode_1 counts steps of 400/1024 V, the other seven 1/1024 of
// their unit. Both are exact in a single (25/64 and a power of two), so a reading times its
// step is exact, and the same as the reading divided by 1024.
inline constexpr float anode_volts_per_step = 0.390625f;
inline constexpr float field_units_per_step = 1.0f / 1024.0f;
static_assert(std::bit_cast<std::uint32_t>(anode_volts_per_step) == 0x3EC80000);
static_assert(std::bit_cast<std::uint32_t>(field_units_per_step) == 0x3A800000);
inline constexpr std::array<float, field_count> units_per_step{
    anode_volts_per_step, field_units_per_step, field_units_per_step, field_units_per_step,
    field_units_per_step, field_units_per_step, field_units_per_step, field_units_per_step};

}  // namespace vosklar
