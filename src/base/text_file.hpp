#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vosklar {

// Takes the next line off the front of `text`, without its line break.
std::string_view take_line(std::string_view& text);
// The parts between the separators: "a,,b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char separator);
// The whole file, or nothing with errno telling why.
std::optional<std::string> read_text_file(const std::string& path);

}  // namespace vosklar
