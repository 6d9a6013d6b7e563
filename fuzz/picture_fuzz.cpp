// Any double in any picture: no crash for any value, finite or not; a number that fits comes
// out exactly as wide as the picture and reads back as the value rounded to the picture's
// decimals; a number too wide comes out marked with "%" and still reads back as the value; and
// the pictures of the screen give at most nine characters for every value the program shows.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/wire.hpp"
#include "console/picture.hpp"
#include "property.hpp"

namespace {

using vosklar::format_picture;
using vosklar::fuzz::require;

struct Shape {
  int integer_positions = 0;
  bool point = false;
  int decimals = 0;
  std::size_t width() const {
    return static_cast<std::size_t>(integer_positions + (point ? 1 + decimals : 0));
  }
};

Shape shape_of(std::string_view picture) {
  Shape shape;
  for (const char c : picture) {
    if (c == '.')
      shape.point = true;
    else if (c == '#')
      ++(shape.point ? shape.decimals : shape.integer_positions);
  }
  return shape;
}

long double read_back(std::string_view text) {
  const std::string copy(text);
  return std::strtold(copy.c_str(), nullptr);
}

// Rounding to the picture's decimals, after the value was cut to 16 significant digits.
bool close_in_fixed_form(long double shown, double value, int decimals) {
  const long double allowed = 0.5L * std::pow(10.0L, -decimals) * (1 + 1e-12L) +
                              std::fabs(static_cast<long double>(value)) * 1e-15L;
  return std::fabs(shown - value) <= allowed;
}

bool close_in_exponent_form(long double shown, double value, int mantissa_digits) {
  const long double allowed =
      (0.5L * std::pow(10.0L, 1 - mantissa_digits) * (1 + 1e-12L) + 1e-15L) *
      std::fabs(static_cast<long double>(value));
  return std::fabs(shown - value) <= allowed;
}

void check(std::string_view picture, double value) {
  const std::string text = format_picture(picture, value);
  if (std::isnan(value)) {
    require(text == "%NAN", "not a number shows as %NAN");
    return;
  }
  if (std::isinf(value)) {
    require(text == (value < 0 ? "%-INF" : "%INF"), "an infinity shows as %INF or %-INF");
    return;
  }
  if (value == 0.0) require(text == format_picture(picture, 0.0), "-0 shows as 0");

  const Shape shape = shape_of(picture);
  if (text.empty() || text[0] != '%') {
    require(text.size() == shape.width(), "a number that fits fills the picture's width");
    require(close_in_fixed_form(read_back(text), value, shape.decimals),
            "the text is the value rounded to the picture's decimals");
  } else if (text.find('E') == std::string::npos) {
    require(text.size() > shape.width() + 1 && text[1] != ' ', "a wide number stands unpadded");
    require(close_in_fixed_form(read_back(text.substr(1)), value, shape.decimals),
            "a wide number is still the value rounded to the picture's decimals");
  } else {
    const int positions = shape.integer_positions + shape.decimals;
    require(close_in_exponent_form(read_back(text.substr(1)), value, positions > 1 ? positions : 1),
            "a number far too wide is the value in exponent form");
  }
}

// The pictures of the screen and, for each, the largest magnitude the program hands it: an
// integer code, a measurement scaled from one, or a setpoint within its supply's bounds.
constexpr std::string_view screen_pictures[] = {vosklar::picture::volts, vosklar::picture::filament,
                                                vosklar::picture::code};
constexpr double largest_shown = 32768.0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  // Often a value as the program makes them: a 16-bit code, plain or scaled like a field.
  std::int16_t code;
  std::memcpy(&code, data, sizeof code);
  switch (data[8] & 3) {
    case 1:
      value = code;
      break;
    case 2:
      value = static_cast<float>(code) * vosklar::anode_volts_per_step;
      break;
    case 3:
      value = static_cast<float>(code) * vosklar::field_units_per_step;
      break;
    default:
      break;
  }
  const std::string_view rest(reinterpret_cast<const char*>(data + 9), size - 9);
  const std::size_t which = static_cast<std::size_t>(data[8] >> 2) % 4;
  if (which < 3) {
    const std::string_view picture = screen_pictures[which];
    check(picture, value);
    if (std::fabs(value) <= largest_shown)
      require(format_picture(picture, value).size() <= 9, "the screen's numbers take at most nine");
  } else {
    check(rest, value);
  }
  return 0;
}
