#pragma once
#include <string>

#include "profile/tester_profile.hpp"

namespace vosklar {

// The tester's profile: the file --tester-profile names (which must be there), else the user's
// own (user_config_file "tester.txt", which may be missing), else the one built in.
ProfileReading load_tester_profile(const std::string& given, const std::string& user);

}  // namespace vosklar
