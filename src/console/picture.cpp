#include "console/picture.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <utility>

namespace vosklar {
namespace {

// How many significant decimal digits a number carries before it meets a picture.
constexpr int kept_digits = 16;

// The exact decimal expansion of a double never needs more than 767 significant digits.
constexpr int exact_digits = 770;

struct PictureShape {
  int integer_positions = 0;
  bool point = false;
  int decimals = 0;
};

PictureShape shape_of(std::string_view picture) {
  PictureShape shape;
  for (char c : picture) {
    if (c == '.') {
      shape.point = true;
    } else if (c == '#') {
      ++(shape.point ? shape.decimals : shape.integer_positions);
    }
  }
  return shape;
}

// A magnitude as decimal digits: 0.d1 d2 d3 ... times 10^exponent, first digit non-zero
// (an empty digit string is zero).
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// Keeps the first `count` digits and rounds the rest half up on the first dropped digit.
// A count below zero or a value that rounds away entirely leaves zero.
Decimal round_half_up(Decimal number, int count) {
  if (count < 0) return {};
  if (static_cast<std::size_t>(count) >= number.digits.size()) return number;
  const bool up = number.digits[static_cast<std::size_t>(count)] >= '5';
  number.digits.resize(static_cast<std::size_t>(count));
  if (up) {
    std::size_t i = number.digits.size();
    while (i > 0 && number.digits[i - 1] == '9') {
      number.digits[i - 1] = '0';
      --i;
    }
    if (i == 0) {
      number.digits.insert(number.digits.begin(), '1');
      ++number.exponent;
    } else {
      ++number.digits[i - 1];
    }
  }
  while (!number.digits.empty() && number.digits.back() == '0') number.digits.pop_back();
  if (number.digits.empty()) number.exponent = 0;
  return number;
}

// The first 16 significant digits of the exact binary value: the exact expansion is cut, not
// rounded, so that the 16th digit is rounded only once, half up.
Decimal sixteen_digits(double magnitude) {
  if (magnitude == 0.0) return {};
  char text[exact_digits + 16];
  const auto result = std::to_chars(text, text + sizeof text, magnitude,
                                    std::chars_format::scientific, exact_digits);
  Decimal number;
  const char* p = text;
  for (; p != result.ptr && *p != 'e'; ++p) {
    if (*p != '.') number.digits.push_back(*p);
  }
  int power = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, power);
  number.exponent = power + 1;
  return round_half_up(std::move(number), kept_digits);
}

// The whole-number digits and the decimals of a rounded magnitude; the whole part is empty
// when the magnitude is below 1.
struct FixedText {
  std::string whole;
  std::string decimals;
};

FixedText fixed_text(const Decimal& number, int decimals) {
  FixedText text;
  const auto digit_at = [&](int position) {
    // position 0 is the first digit after the point.
    const int index = number.exponent + position;
    if (index < 0 || static_cast<std::size_t>(index) >= number.digits.size()) return '0';
    return number.digits[static_cast<std::size_t>(index)];
  };
  for (int position = -number.exponent; position < 0; ++position) text.whole += digit_at(position);
  for (int position = 0; position < decimals; ++position) text.decimals += digit_at(position);
  return text;
}

// A value too wide by five or more integer positions shows as "%", the sign, one digit, the
// point, as many further digits as the picture has positions less one, and a signed two-or-more
// digit exponent: "####" with 1e9 gives "%1.000E+09". Nothing this program shows gets there.
std::string exponent_form(const PictureShape& shape, const Decimal& magnitude, bool negative) {
  const int positions = shape.integer_positions + shape.decimals;
  const int mantissa_digits = positions > 1 ? positions : 1;
  const Decimal rounded = round_half_up(magnitude, mantissa_digits);
  std::string text = negative ? "%-" : "%";
  for (int i = 0; i < mantissa_digits; ++i) {
    const auto index = static_cast<std::size_t>(i);
    text += index < rounded.digits.size() ? rounded.digits[index] : '0';
    if (i == 0 && mantissa_digits > 1) text += '.';
  }
  const int power = rounded.exponent - 1;
  text += power < 0 ? "E-" : "E+";
  const std::string power_digits = std::to_string(power < 0 ? -power : power);
  if (power_digits.size() < 2) text += '0';
  return text + power_digits;
}

}  // namespace

std::string format_picture(std::string_view picture, double value) {
  const PictureShape shape = shape_of(picture);
  if (!std::isfinite(value)) {
    // No picture has room for these; they only show up if something upstream went wrong.
    return std::isnan(value) ? "%NAN" : (value < 0 ? "%-INF" : "%INF");
  }
  const bool negative = value < 0;  // an exact -0 is not negative here
  const Decimal magnitude = sixteen_digits(std::fabs(value));
  const FixedText text =
      fixed_text(round_half_up(magnitude, magnitude.exponent + shape.decimals), shape.decimals);

  const int needed = static_cast<int>(text.whole.size()) + (negative ? 1 : 0);
  const int extra = needed - shape.integer_positions;
  if (extra >= 5) return exponent_form(shape, magnitude, negative);

  std::string body = negative ? "-" : "";
  body += text.whole;
  if (shape.point) body += '.' + text.decimals;
  if (extra > 0) return '%' + body;

  int free_positions = -extra;
  if (text.whole.empty() && free_positions > 0) {
    --free_positions;
    body.insert(negative ? 1 : 0, 1, '0');
  }
  return std::string(static_cast<std::size_t>(free_positions), ' ') + body;
}

}  // namespace vosklar
