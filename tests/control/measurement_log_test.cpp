#include "control/measurement_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "control/program.hpp"
#include "link/command.hpp"
#include "link/reply.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

const std::string header =
    "time,command,anode_v,screen_v,grid_v,filament_v,anode_code,screen_code,grid_code,"
    "filament_code,anode1_v_raw,anode2_v_raw,screen1_v_raw,screen2_v_raw,screen_ma_raw,"
    "cathode1x_ma_raw,cathode5x_ma_raw,negative_v_raw,anode1_v,anode2_v,screen1_v,screen2_v,"
    "screen_ma,cathode1x_ma,cathode5x_ma,negative_v,point";
const std::string numbered_header =
    "time,command,anode_v,screen_v,grid_v,filament_v,anode_code,screen_code,grid_code,"
    "filament_code,raw1,raw2,raw3,raw4,raw5,raw6,raw7,raw8,scaled1,scaled2,scaled3,scaled4,"
    "scaled5,scaled6,scaled7,scaled8";

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t field_count_of(const std::string& line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1;
}

// Everything after the time stamp, which changes from run to run.
std::string after_time(const std::string& record) { return record.substr(record.find(',')); }

// F9 sent at the built-in setpoints.
SentFrame built_in_f9() {
  return SentFrame{"05", {200.0f, 154.0f, -4.5f, 6.3f}, {511, 394, 131, 358}};
}

Measurement measured() {
  // clang-format off
  return *decode_reply("01" "01FF" "3160" "0000" "0000" "0000" "0000" "0000" "EE17");
  // clang-format on
}

// The numbered layout has no sweep points; a log of the named one leaves a measurement made by
// hand without one.
const std::string numbered_fields =
    ",05,200,154,-4.5,6.3,511,394,131,358,511,12640,0,0,0,0,0,-4585,"
    "199.60938,12.34375,0,0,0,0,0,-4.477539";
const std::string measured_fields = numbered_fields + ",";

// A file of this test's own: its name, slashes of a table's case included, made a file name.
std::filesystem::path test_file() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  return std::filesystem::temp_directory_path() /
         ("vosklar-log-" + std::to_string(::getpid()) + "-" + name + ".csv");
}

struct LogTest : ::testing::Test {
  std::filesystem::path path = test_file();
  void TearDown() override { std::filesystem::remove(path); }
  void write_file(const std::string& text) { std::ofstream(path) << text; }
};

TEST_F(LogTest, NewFileGetsTheHeaderAndEachMeasurementOneWholeLine) {
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  ASSERT_TRUE(append_measurement(log, built_in_f9(), measured()));

  // Written at once: readable while the log is still open.
  const auto lines = lines_of(contents(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], header);
  EXPECT_EQ(log_header(), header);
  EXPECT_EQ(after_time(lines[1]), measured_fields);
  EXPECT_EQ(lines[1][4], '-');  // 2026-...: an ISO 8601 date first
  // The scaled values read back as the very singles that were shown.
  const std::string scaled = lines[1].substr(0, lines[1].size() - 1);
  EXPECT_EQ(std::strtof(scaled.substr(scaled.rfind(',') + 1).c_str(), nullptr), -4585.0f / 1024);
  // A sweep's point is numbered.
  SentFrame point_7 = built_in_f9();
  point_7.point = 7;
  ASSERT_TRUE(append_measurement(log, point_7, measured()));
  EXPECT_EQ(after_time(lines_of(contents(path)).at(2)), numbered_fields + ",7");
}

// The older headers, numbered or named before sweeps numbered their points, stay with their
// columns: a record of a sweep's point keeps to them too.
TEST_F(LogTest, LogOfAnOlderLayoutKeepsItsHeaderAndColumns) {
  const std::string named_without_points = header.substr(0, header.rfind(",point"));
  for (const std::string& older : {numbered_header, named_without_points}) {
    SCOPED_TRACE(older);
    const std::string earlier = "2026-01-01T10:00:00.000+00:00" + numbered_fields;
    write_file(older + "\n" + earlier + "\n");
    MeasurementLog log;
    ASSERT_EQ(open_log(log, path.string()), "");
    SentFrame point_3 = built_in_f9();
    point_3.point = 3;
    ASSERT_TRUE(append_measurement(log, point_3, measured()));

    const auto lines = lines_of(contents(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], older);
    EXPECT_EQ(lines[1], earlier);
    EXPECT_EQ(after_time(lines[2]), numbered_fields);
  }
}

// A file cut by hand or by a full disk ends in the middle of a record: the next record starts
// on a line of its own, and the cut one stays as it was.
TEST_F(LogTest, RecordAfterACutLineStartsOnALineOfItsOwn) {
  const std::string cut = "2026-01-01T10:00:00.000+00:00,05,200,154,-4";
  write_file(header + "\n" + cut);
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  ASSERT_TRUE(append_measurement(log, built_in_f9(), measured()));
  ASSERT_TRUE(append_measurement(log, built_in_f9(), measured()));

  const auto lines = lines_of(contents(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], cut);
  EXPECT_EQ(field_count_of(lines[2]), 27u);
  EXPECT_EQ(after_time(lines[3]), measured_fields);
}

TEST_F(LogTest, MeasurementBeforeAnyFrameLeavesTheSetpointCellsEmpty) {
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  ASSERT_TRUE(append_measurement(log, SentFrame{}, measured()));
  const auto record = lines_of(contents(path)).at(1);
  EXPECT_EQ(after_time(record).substr(0, 11), ",,,,,,,,,,5") << record;
}

// What cannot be a log is refused before the program starts, and left as it was.
struct Refusal {
  const char* name;
  std::string path;  // empty: the test's own file, holding `text`
  std::string text;
  std::string reason;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusedLog : public LogTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedLog, IsAClearErrorAndLeavesTheFileAlone) {
  const Refusal& refusal = GetParam();
  std::string target = refusal.path;
  if (target == "fifo") {
    target = path.string();
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);  // nobody reads it: opening it would hang
  } else if (target.empty()) {
    target = path.string();
    write_file(refusal.text);
  }
  MeasurementLog log;
  const std::string error = open_log(log, target);
  EXPECT_EQ(error.find(target + ": "), 0u) << error;
  EXPECT_NE(error.find(refusal.reason), std::string::npos) << error;
  EXPECT_FALSE(log.is_open());
  if (refusal.path.empty()) {
    EXPECT_EQ(contents(path), refusal.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Log, RefusedLog,
    ::testing::Values(Refusal{"ForeignCsv", "", "name,value\nx,1\n", "not a vosklar log"},
                      Refusal{"HeaderWithAColumnMore", "", header + ",extra\n",
                              "not a vosklar log"},
                      Refusal{"BinaryFile", "",
                              std::string("\x7f"
                                          "ELF\x02\x01",
                                          6),
                              "not a vosklar log"},
                      Refusal{"Fifo", "fifo", "", "not a regular file"},
                      Refusal{"FullDevice", "/dev/full", "", "not a regular file"},
                      Refusal{"NullDevice", "/dev/null", "", "not a regular file"},
                      Refusal{"Directory", "/tmp", "", "not a regular file"},
                      Refusal{"MissingDirectory", "/nonexistent-dir/log.csv", "", "No such file"}),
    [](const auto& test) { return std::string(test.param.name); });

// A disk with room for `disk_room` more bytes: it takes what fits and then refuses, as a file
// system does when it fills up in the middle of a write.
std::size_t disk_room = 0;
ssize_t write_to_small_disk(int fd, const void* bytes, std::size_t count) {
  if (disk_room == 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t n = ::write(fd, bytes, std::min(count, disk_room));
  if (n > 0) disk_room -= static_cast<std::size_t>(n);
  return n;
}

// Each record is still tried when the one before was lost; a record cut short counts as lost,
// and the next one that fits starts on a line of its own.
TEST_F(LogTest, RecordsTheDiskRefusesAreCountedAndTheNextOneStillTried) {
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  log.write = write_to_small_disk;
  disk_room = 1000;
  EXPECT_TRUE(append_measurement(log, built_in_f9(), measured()));
  disk_room = 30;
  EXPECT_FALSE(append_measurement(log, built_in_f9(), measured()));  // cut after 30 bytes
  EXPECT_FALSE(append_measurement(log, built_in_f9(), measured()));  // nothing written
  EXPECT_EQ(log.lost, 2);
  EXPECT_EQ(lost_records_text(log),
            "2 measurements could not be written to the log: No space left on device");
  EXPECT_EQ(lost_records_text(log, true), "2 measurements could not be written to " +
                                              path.string() + ": No space left on device");

  disk_room = 1000;  // room again
  EXPECT_TRUE(append_measurement(log, built_in_f9(), measured()));
  EXPECT_EQ(log.lost, 2);
  const auto lines = lines_of(contents(path));
  ASSERT_EQ(lines.size(), 4u) << contents(path);
  EXPECT_EQ(after_time(lines[1]), measured_fields);
  EXPECT_EQ(lines[2].size(), 30u);
  EXPECT_EQ(after_time(lines[3]), measured_fields);
}

// The record says what the frame carried: a setpoint typed while the reply was on its way
// does not go into the record of a measurement made before it.
// The whole program with its log, behind a scripted keyboard and tester.
struct LogScenario : LogTest {
  testing::FakeIo io;
  testing::ScriptedPort port{io};
  Console console = make_console(50);
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
  MeasurementLog log;
  void SetUp() override {
    ASSERT_EQ(open_log(log, path.string()), "");
    program.log = &log;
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
  log.write = write_to_small_disk;
  disk_room = 0;

  // clang-format off
  port.send("01" "0400" "0000" "0000" "0000" "0000" "0000" "0000" "0000", 50);
  port.send("01" "0800" "0000" "0000" "0000" "0000" "0000" "0000" "0000", 500);
  // clang-format on
  io.type(key::f11, 1000);
  ASSERT_EQ(run(program), 0);
  EXPECT_EQ(log.lost, 2);
  EXPECT_EQ(io.statuses,
            (std::vector<std::string>{
                "1 measurement could not be written to the log: No space left on device",
                "2 measurements could not be written to the log: No space left on device"}));
}

}  // namespace
}  // namespace vosklar
