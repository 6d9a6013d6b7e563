#include "sweep/profile_file.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include "base/text_file.hpp"

namespace vosklar {

ProfileReading load_tester_profile(const std::string& given, const std::string& user) {
  const std::string& path = given.empty() ? user : given;
  const std::optional<std::string> text = path.empty() ? std::nullopt : read_text_file(path);
  // Having no profile of one's own is the usual case; one named, or there but unreadable, is not.
  if (!text && (!given.empty() || (!path.empty() && errno != ENOENT))) {
    ProfileReading reading;
    reading.error = path + ": " + std::strerror(errno);
    return reading;
  }
  if (!text) return {default_tester_profile(), {}};
  return read_tester_profile(*text, path);
}

}  // namespace vosklar
