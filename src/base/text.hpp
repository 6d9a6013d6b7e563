#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vosklar {

// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A text from outside (a device path, a file name, a system message) made safe for a terminal
// that is not the console's: no byte of it may act as a control character, so each of those
// and DEL shows as '?'. The upper half is left alone: a path in UTF-8 stays readable.
std::string printable(std::string_view text);

// The text in lines of at most `width` characters, broken at blanks; only a word longer than a
// whole line is cut. Lines after the first are `indent` characters shorter, for a caller that
// indents them.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width,
                                    std::size_t indent = 0);

}  // namespace vosklar
