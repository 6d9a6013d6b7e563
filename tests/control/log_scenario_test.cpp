#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "control/program.hpp"
#include "log/log_files.hpp"
#include "log/measurement_log.hpp"
#include "support/fakes.hpp"
#include "support/scripted_program.hpp"

namespace vosklar {
namespace {

using namespace testing;

// The record says what the frame carried: a setpoint typed while the reply was on its way
// does not go into the record of a measurement made before it.
// The whole program with its log, behind a scripted keyboard and tester.
struct LogScenario : LogTest, testing::ScriptedProgram {
  MeasurementLog log;
  void SetUp() override {
    ASSERT_EQ(open_log(log, path.string()), "");
    program.inputs.log = &log;
  }
};

TEST_F(LogScenario, RecordTakesTheSetpointsOfTheFrameNotOfTheEntryAfterIt) {
  port.echo_everything();
  auto echo = port.on_write;
  port.on_write = [&](std::uint8_t byte) {
    echo(byte);
    if (port.written.size() == 18)
      // clang-format off
      port.send("01" "01FF" "3160" "0000" "0000" "0000" "0000" "0000" "EE17", 1000);
    // clang-format on
  };
  // F9, then F1 and 250 typed while the tester measures; Enter comes after its reply arrived.
  io.type(key::f9).type(key::f1, 400).type_text("250").type(key::enter, 1500);
  io.type(key::f11, 2000);
  ASSERT_EQ(run(program), 0);
  ASSERT_EQ(row_text(console, 6).substr(10, 5), "250.0");

  const auto lines = lines_of(contents(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(after_time(lines[1]), measured_fields);
  for (const std::string& status : io.statuses)
    EXPECT_EQ(status.find("could not be written"), std::string::npos) << status;
}

TEST_F(LogScenario, LostRecordIsSaidOnTheStatusLineAtOnce) {
  log.file.write = write_to_small_disk;
  disk_room = 0;

  // clang-format off
  port.send("01" "0400" "0000" "0000" "0000" "0000" "0000" "0000" "0000", 50);
  port.send("01" "0800" "0000" "0000" "0000" "0000" "0000" "0000" "0000", 500);
  // clang-format on
  io.type(key::f11, 1000);
  ASSERT_EQ(run(program), 0);
  EXPECT_EQ(log.file.lost, 2);
  EXPECT_EQ(io.statuses,
            (std::vector<std::string>{
                "1 measurement could not be written to the log: No space left on device",
                "2 measurements could not be written to the log: No space left on device"}));
}

}  // namespace
}  // namespace vosklar
