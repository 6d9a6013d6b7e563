#include "setpoints/number_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.hpp"

namespace vosklar {
namespace {

// Digits typed beyond this many significant ones are dropped: they only keep their place.
constexpr std::size_t significant_digits = 18;

// Far beyond any single in either direction, small enough to add to anything without overflow.
constexpr long exponent_limit = 100000;

constexpr char blank = ' ';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int octal_digit_value(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

struct Scanner {
  std::string_view line;
  std::size_t pos = 0;

  bool at_end() const { return pos >= line.size(); }
  char current() const { return at_end() ? '\0' : line[pos]; }
  // Inside a decimal number blanks do not count: the next character that is not one.
  std::size_t next_non_blank() const {
    std::size_t i = pos;
    while (i < line.size() && line[i] == blank) ++i;
    return i;
  }
  char peek_past_blanks() const {
    const std::size_t i = next_non_blank();
    return i < line.size() ? line[i] : '\0';
  }
  void take_past_blanks() { pos = next_non_blank() + 1; }
  void skip_blanks() { pos = next_non_blank(); }
};

// A decimal number as typed: digits times ten to the power, with what the type marks ask about.
struct DecimalNumber {
  bool negative = false;
  std::string digits;  // significant digits, no leading zero; empty for zero
  long power = 0;
  bool point_or_exponent = false;
};

// An &H or &O number, its value exact as an unsigned bit string with no leading zero bits.
struct BasedNumber {
  std::string bits;
};

bool read_decimal(Scanner& in, DecimalNumber& number) {
  const char sign = in.peek_past_blanks();
  if (sign == '+' || sign == '-') {
    number.negative = sign == '-';
    in.take_past_blanks();
  }
  bool point = false;
  bool any_digit = false;
  long scale = 0;
  for (;;) {
    const char c = in.peek_past_blanks();
    if (c == '.' && !point) {
      point = true;
    } else if (is_digit(c)) {
      any_digit = true;
      if (number.digits.empty() && c == '0') {
        if (point) --scale;
      } else if (number.digits.size() < significant_digits) {
        number.digits += c;
        if (point) --scale;
      } else if (!point) {
        ++scale;
      }
    } else {
      break;
    }
    in.take_past_blanks();
  }
  if (!any_digit) return false;
  number.point_or_exponent = point;

  const char e = in.peek_past_blanks();
  if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
    number.point_or_exponent = true;
    in.take_past_blanks();
    bool exponent_negative = false;
    const char exponent_sign = in.peek_past_blanks();
    if (exponent_sign == '+' || exponent_sign == '-') {
      exponent_negative = exponent_sign == '-';
      in.take_past_blanks();
    }
    long exponent = 0;
    while (is_digit(in.peek_past_blanks())) {
      exponent = std::min(exponent * 10 + (in.peek_past_blanks() - '0'), exponent_limit);
      in.take_past_blanks();
    }
    scale += exponent_negative ? -exponent : exponent;
  }
  while (!number.digits.empty() && number.digits.back() == '0') {
    number.digits.pop_back();
    ++scale;
  }
  number.power = number.digits.empty() ? 0 : std::clamp(scale, -exponent_limit, exponent_limit);
  return true;
}

// The & has been taken. Hex and octal digits follow directly, with no blank between them.
BasedNumber read_based(Scanner& in) {
  int bits_per_digit = 3;
  int (*digit_value)(char) = octal_digit_value;
  const char base = in.current();
  if (base == 'H' || base == 'h') {
    bits_per_digit = 4;
    digit_value = hex_digit;
    ++in.pos;
  } else if (base == 'O' || base == 'o') {
    ++in.pos;
  }
  BasedNumber number;
  while (!in.at_end()) {
    const int digit = digit_value(in.current());
    if (digit < 0) break;
    for (int bit = bits_per_digit - 1; bit >= 0; --bit) {
      const bool one = (digit >> bit) & 1;
      if (one || !number.bits.empty()) number.bits += one ? '1' : '0';
    }
    ++in.pos;
  }
  return number;
}

// Converted straight from the decimal digits, rounded once to the nearest single.
float single_of(const DecimalNumber& number) {
  if (number.digits.empty()) return 0.0f;
  const std::string text = number.digits + 'e' + std::to_string(number.power);
  const float magnitude = std::strtof(text.c_str(), nullptr);
  return number.negative ? -magnitude : magnitude;
}

// Up to 16 bits the value is a signed 16-bit word, as the tester's registers read it.
float single_of(const BasedNumber& number) {
  if (number.bits.size() <= 16) {
    const auto word = static_cast<std::uint16_t>(std::stoul("0" + number.bits, nullptr, 2));
    return static_cast<float>(static_cast<std::int16_t>(word));
  }
  std::string hex = "0x";
  const std::size_t lead = (4 - number.bits.size() % 4) % 4;
  const std::string padded = std::string(lead, '0') + number.bits;
  for (std::size_t i = 0; i < padded.size(); i += 4) {
    hex += "0123456789ABCDEF"[std::stoul(padded.substr(i, 4), nullptr, 2)];
  }
  return std::strtof(hex.c_str(), nullptr);
}

bool is_short_integer(const DecimalNumber& number) {
  if (number.digits.empty()) return true;
  if (number.power < 0) return false;
  if (number.digits.size() + static_cast<std::size_t>(number.power) > 5) return false;
  long value = std::stol(number.digits);
  for (long i = 0; i < number.power; ++i) value *= 10;
  return number.negative ? value <= 32768 : value <= 32767;
}

bool mark_fits(char mark, const DecimalNumber& number) {
  if (mark == '%') return is_short_integer(number);
  if (mark == '&') return !number.point_or_exponent;
  return true;
}

bool mark_fits(char mark, const BasedNumber& number) {
  return mark != '%' || number.bits.size() <= 16;
}

bool is_type_mark(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

template <typename Number>
NumberReading finish(Scanner& in, const Number& number) {
  char mark = '\0';
  if (is_type_mark(in.current())) {
    mark = in.current();
    ++in.pos;
  }
  in.skip_blanks();
  if (!in.at_end()) return {0.0f, NumberRefusal::redo_from_start};
  const float value = single_of(number);
  if (std::isinf(value)) return {0.0f, NumberRefusal::overflow};
  if (mark != '\0' && !mark_fits(mark, number)) return {0.0f, NumberRefusal::type_mismatch};
  // The sign of a zero, or of a number too small for a single, means nothing to a supply.
  return {value == 0.0f ? 0.0f : value, NumberRefusal::none};
}

}  // namespace

NumberReading read_number_text(std::string_view line) {
  Scanner in{line};
  in.skip_blanks();
  if (in.at_end()) return {};
  if (in.current() == '&') {
    ++in.pos;
    return finish(in, read_based(in));
  }
  DecimalNumber number;
  if (!read_decimal(in, number)) return {0.0f, NumberRefusal::redo_from_start};
  return finish(in, number);
}

std::string_view refusal_text(NumberRefusal refusal) {
  switch (refusal) {
    case NumberRefusal::redo_from_start:
      return "Redo from start";
    case NumberRefusal::overflow:
      return "Overflow";
    case NumberRefusal::type_mismatch:
      return "Type mismatch";
    case NumberRefusal::none:
      break;
  }
  return {};
}

}  // namespace vosklar
