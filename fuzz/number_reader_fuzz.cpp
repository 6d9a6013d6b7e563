// A typed line of any bytes reads as one finite single or as one of the three refusals, the
// same every time; blanks around it and a "#" mark after it change nothing; and a plain
// decimal number reads as the nearest single, exactly as the C library rounds it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "property.hpp"
#include "setpoints/number_reader.hpp"

namespace {

using vosklar::NumberReading;
using vosklar::NumberRefusal;
using vosklar::fuzz::require;

bool same(const NumberReading& a, const NumberReading& b) {
  return a.refusal == b.refusal && std::memcmp(&a.value, &b.value, sizeof a.value) == 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with at most one point, and an E exponent: text strtof reads the same way.
// Up to 18 significant digits, the reader keeps them all, so its single must be strtof's.
bool plain_decimal(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  bool point = false;
  bool any_digit = false;
  int significant = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
    } else if (is_digit(c)) {
      any_digit = true;
      if (significant > 0 || c != '0') ++significant;
    } else {
      break;
    }
  }
  if (!any_digit || significant > 18) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t digits_start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == digits_start) return false;
  }
  return at == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const NumberReading reading = vosklar::read_number_text(line);

  switch (reading.refusal) {
    case NumberRefusal::none:
      require(std::isfinite(reading.value), "a value read is finite");
      require(!(reading.value == 0.0f && std::signbit(reading.value)), "a value read is never -0");
      break;
    case NumberRefusal::redo_from_start:
    case NumberRefusal::overflow:
    case NumberRefusal::type_mismatch:
      require(reading.value == 0.0f && !std::signbit(reading.value), "a refused line holds 0");
      require(!vosklar::refusal_text(reading.refusal).empty(), "every refusal has its answer");
      break;
    default:
      require(false, "the reading is a value or one of the three refusals");
  }

  require(same(reading, vosklar::read_number_text(line)), "reading is deterministic");
  require(same(reading, vosklar::read_number_text(" " + line)), "a leading blank is ignored");
  require(same(reading, vosklar::read_number_text(line + " ")), "a trailing blank is ignored");

  const bool ends_in_word = !line.empty() && line.back() != ' ' && line.back() != '!' &&
                            line.back() != '#' && line.back() != '%' && line.back() != '&';
  if (ends_in_word && reading.refusal != NumberRefusal::redo_from_start &&
      reading.refusal != NumberRefusal::type_mismatch)
    require(same(reading, vosklar::read_number_text(line + "#")), "a # mark after a number fits");

  if (plain_decimal(line)) {
    const float expected = std::strtof(line.c_str(), nullptr);
    if (std::isinf(expected)) {
      require(reading.refusal == NumberRefusal::overflow, "beyond the largest single overflows");
    } else {
      require(reading.refusal == NumberRefusal::none, "a plain decimal number is read");
      require(reading.value == expected, "a plain decimal number rounds to the nearest single");
    }
  }
  return 0;
}
