#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vosklar {

// Takes the next line off the front of `text`, without its line break.
std::string_view take_line(std::string_view& text);
// The parts between the separators: "a,,b" gives "a", "", "b".
std::vector<std::string_view> split(std::string_view text, char separator);
// The user's file `name` of this program: $XDG_CONFIG_HOME/vosklar/NAME, else
// ~/.config/vosklar/NAME; empty when neither says where.
std::string user_config_file(const char* xdg_config_home, const char* home, std::string_view name);

}  // namespace vosklar
