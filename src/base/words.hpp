#pragma once
#include <string_view>
#include <vector>

namespace vosklar {

// The words of a line of a settings file, split at blanks and tabs; a carriage return left by
// a file written on another system is a blank too.
inline std::vector<std::string_view> words_of(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !blank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

}  // namespace vosklar
