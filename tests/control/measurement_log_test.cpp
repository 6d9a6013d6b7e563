#include "control/measurement_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/program.hpp"
#include "link/reply.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct LogTest : ::testing::Test {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("vosklar-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".csv");
  void TearDown() override { std::filesystem::remove(path); }
};

TEST_F(LogTest, NewFileGetsTheHeaderAndEachMeasurementOneWholeLine) {
  testing::FakeIo io;
  testing::ScriptedPort port{io};
  Console console = testing::cleared_console();
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
  program.last_command = "05";

  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  const auto measurement =
      decode_reply(console, "01" "01FF" "3160" "0000" "0000" "0000" "0000" "0000" "EE17");
  ASSERT_TRUE(measurement);
  append_measurement(log, program, *measurement);

  // Flushed at once: readable while the log is still open.
  std::istringstream lines(contents(path));
  std::string header, record, extra;
  std::getline(lines, header);
  std::getline(lines, record);
  EXPECT_FALSE(std::getline(lines, extra));
  EXPECT_EQ(header, log_header());
  EXPECT_TRUE(header.starts_with("time,command,anode_v,"));
  const auto fields = std::count(record.begin(), record.end(), ',') + 1;
  EXPECT_EQ(fields, std::count(header.begin(), header.end(), ',') + 1);
  EXPECT_NE(record.find(",05,200,154,-4.5,6.3,511,394,131,358,511,12640,"), std::string::npos)
      << record;
  // The scaled values read back as the very singles that were shown.
  EXPECT_EQ(std::strtof(record.substr(record.rfind(',') + 1).c_str(), nullptr), -4585.0f / 1024);
  EXPECT_EQ(record[4], '-');  // 2026-...: an ISO 8601 date first
}

TEST_F(LogTest, ExistingFileIsAppendedToWithoutASecondHeader) {
  { std::ofstream(path) << "earlier line\n"; }
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  log.file.reset();
  EXPECT_EQ(contents(path), "earlier line\n");
}

TEST(Log, FileThatCannotBeOpenedIsAClearError) {
  MeasurementLog log;
  const std::string error = open_log(log, "/nonexistent-dir/log.csv");
  EXPECT_NE(error.find("/nonexistent-dir/log.csv"), std::string::npos);
  EXPECT_NE(error.find("No such file"), std::string::npos);
  EXPECT_FALSE(log.file);
}

}  // namespace
}  // namespace vosklar
