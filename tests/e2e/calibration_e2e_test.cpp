// The calibration through the real program, headless against a simulated tester whose fields
// are off: the options reach the tester and the calibration, the profile goes where the user's
// own belongs, and a run that cannot be done is refused before anything is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace vosklar::e2e {
namespace {

struct CalibrationRun : ::testing::Test {
  std::string dir = (std::filesystem::temp_directory_path() /
                     ("vosklar-calibration-e2e-" + std::to_string(::getpid())))
                        .string();
  std::string profile = dir + "/config/vosklar/tester.txt";
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  Headless calibrate(const std::vector<std::string>& more) {
    std::vector<std::string> args{"--simulate",    "--resistor", "10k",
                                  "--field-error", "3",          "--calibrate"};
    args.insert(args.end(), more.begin(), more.end());
    return run_headless(args, dir, {"XDG_CONFIG_HOME=" + dir + "/config"});
  }
};

TEST_F(CalibrationRun, WritesTheUsersOwnProfileWithWhatItFound) {
  const Headless run = calibrate({"--meter", "99.51,299.31"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("profile written to " + profile), std::string::npos) << run.out;
  // The 1X field 3 % high, as the simulated tester was told.
  EXPECT_NE(run.out.find("cathode1x_ma  0.0237"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("all off (06) sent; calibrated"), std::string::npos) << run.err;
  std::ifstream in(profile);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("cathode5x_ma  0.0047"), std::string::npos) << text;
  // The built-in profile was in use: there was no file to keep.
  EXPECT_FALSE(std::filesystem::exists(profile + ".old"));
}

TEST_F(CalibrationRun, RefusedBeforeAnythingIsSent) {
  const struct {
    std::vector<std::string> more;
    std::string err;
  } cases[] = {
      {{}, "--calibrate without a terminal has nobody to type the meter's readings"},
      {{"--meter", "99.5,299.3", "--tester-profile", "/nonexistent/t.txt"}, "/nonexistent/t.txt"},
  };
  for (const auto& c : cases) {
    const Headless run = calibrate(c.more);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("sending"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(profile));
  }
}

}  // namespace
}  // namespace vosklar::e2e
