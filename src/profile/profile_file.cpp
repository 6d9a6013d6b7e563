#include "profile/profile_file.hpp"

#include "base/files.hpp"

namespace vosklar {

ProfileReading load_tester_profile(const std::string& given, const std::string& user) {
  const std::string& path = given.empty() ? user : given;
  if (path.empty()) return {default_tester_profile(), {}};
  const InputText input = read_input(path);
  // Having no profile of one's own is the usual case; one named, or there but refused or
  // unreadable, is not.
  if (input.missing && given.empty()) return {default_tester_profile(), {}};
  if (!input.error.empty()) {
    ProfileReading reading;
    reading.error = input.error;
    return reading;
  }
  return read_tester_profile(input.text, path);
}

}  // namespace vosklar
