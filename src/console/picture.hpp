#pragma once
#include <string>
#include <string_view>

namespace vosklar {

// The number pictures of the screen.
namespace picture {
inline constexpr std::string_view volts = "###.#";    // setpoints and scaled measurements
inline constexpr std::string_view filament = "##.#";  // the filament setpoint
inline constexpr std::string_view code = "####";      // converter codes and raw field values
}  // namespace picture

// The text of a number in a picture of '#' digit positions with an optional point and
// decimal positions. Works from the exact binary value: a single is widened to double by the
// caller; a 16-bit integer is exact as a double. Normally exactly the picture's width; a value
// that needs 1 to 4 more integer positions comes out as "%" and the whole number.
std::string format_picture(std::string_view picture, double value);

}  // namespace vosklar
