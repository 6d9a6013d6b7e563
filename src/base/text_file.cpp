#include "base/text_file.hpp"

namespace vosklar {

std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string user_config_file(const char* xdg_config_home, const char* home, std::string_view name) {
  // An XDG_CONFIG_HOME that is not absolute is to be ignored, as if it were unset.
  if (xdg_config_home && xdg_config_home[0] == '/')
    return std::string(xdg_config_home) + "/vosklar/" + std::string(name);
  if (home && home[0] != '\0') return std::string(home) + "/.config/vosklar/" + std::string(name);
  return {};
}

}  // namespace vosklar
