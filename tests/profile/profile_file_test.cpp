#include "profile/profile_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/text_file.hpp"

namespace vosklar {
namespace {

TEST(ProfileFile, TheNamedOneElseTheUsersElseTheBuiltIn) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vosklar-profile-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string user = (dir / "tester.txt").string();
  const std::string named = (dir / "bench.txt").string();
  const std::string missing = (dir / "missing.txt").string();

  ProfileReading reading = load_tester_profile("", user);  // none of the user's: the built-in
  EXPECT_EQ(reading.error, "");
  EXPECT_EQ(reading.profile.origin, "the built-in profile");
  EXPECT_EQ(load_tester_profile("", "").error, "");

  std::ofstream(user) << "anode1_v 1\nanode2_v 2\n";
  EXPECT_EQ(load_tester_profile("", user).error,
            user + ": screen1_v is not described (every field needs a line)");
  EXPECT_EQ(load_tester_profile(missing, user).error, missing + ": No such file or directory");

  std::ofstream(named) << std::string(default_tester_profile_text()) << "anode1_v 1\n";
  const std::size_t last_line = static_cast<std::size_t>(
      std::count(default_tester_profile_text().begin(), default_tester_profile_text().end(), '\n') +
      1);
  EXPECT_EQ(load_tester_profile(named, user).error,
            named + ":" + std::to_string(last_line) +
                ": anode1_v is described twice (first on line " + std::to_string(last_line - 8) +
                ")");

  std::ofstream(named, std::ios::trunc) << default_tester_profile_text();
  reading = load_tester_profile(named, user);  // the named one wins over the user's own
  EXPECT_EQ(reading.error, "");
  EXPECT_EQ(reading.profile.origin, named);

  EXPECT_EQ(user_config_file("/cfg", "/home/op", "tester.txt"), "/cfg/vosklar/tester.txt");
  EXPECT_EQ(user_config_file(nullptr, "/home/op", "tester.txt"),
            "/home/op/.config/vosklar/tester.txt");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vosklar
