#include "log/measurement_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "log/log_files.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {
namespace {

using namespace testing;

int syncs = 0;
int counted_sync(int fd) {
  ++syncs;
  return ::fdatasync(fd);
}

TEST_F(LogTest, NewFileGetsTheHeaderAndEachMeasurementOneWholeLine) {
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  // Each record on the disk as soon as it is written: one sync a record.
  log.file.sync = counted_sync;
  syncs = 0;
  ASSERT_TRUE(append_measured(log, built_in_f9(), measured()));
  EXPECT_EQ(syncs, 1);

  // Written at once: readable while the log is still open.
  const auto lines = lines_of(contents(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], header);
  EXPECT_EQ(log_header(), header);
  EXPECT_EQ(after_time(lines[1]), measured_fields);
  EXPECT_EQ(lines[1][4], '-');  // 2026-...: an ISO 8601 date first
  // The shown values read back as the very singles that were shown.
  const std::string shown = lines[1].substr(0, lines[1].find(in_units_fields));
  EXPECT_EQ(std::strtof(shown.substr(shown.rfind(',') + 1).c_str(), nullptr), -4585.0f / 1024);
  // A sweep's point is numbered.
  SentFrame point_7 = built_in_f9();
  point_7.point = 7;
  ASSERT_TRUE(append_measured(log, point_7, measured()));
  EXPECT_EQ(after_time(lines_of(contents(path)).at(2)), numbered_fields + in_units_fields + ",7,,");
  // A name from elsewhere (a valve list, a log read back) puts no control into the file.
  LogRecord named = record_of(built_in_f9(), measured(), "t", default_tester_profile());
  named.valve =
      "EL\x1B]0;x\x07"
      "84";
  named.label =
      "S\xC2\x9B"
      "2J";
  ASSERT_TRUE(append_record(log, named));
  EXPECT_TRUE(contents(path).ends_with(",EL?]0;x?84,S?2J\n")) << contents(path);
}

// The older headers, numbered or named before sweeps numbered their points, stay with their
// columns: a record of a sweep's point keeps to them too.
TEST_F(LogTest, LogOfAnOlderLayoutKeepsItsHeaderAndColumns) {
  const std::string named_without_points = named_header.substr(0, named_header.rfind(",point"));
  for (const std::string& older : {numbered_header, named_header, named_without_points}) {
    SCOPED_TRACE(older);
    const std::string earlier = "2026-01-01T10:00:00.000+00:00" + numbered_fields;
    write_file(older + "\n" + earlier + "\n");
    MeasurementLog log;
    ASSERT_EQ(open_log(log, path.string()), "");
    SentFrame point_3 = built_in_f9();
    point_3.point = 3;
    ASSERT_TRUE(append_measured(log, point_3, measured()));

    const auto lines = lines_of(contents(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], older);
    EXPECT_EQ(lines[1], earlier);
    // The named log held the screen's values under its _v and _ma names: it still does.
    EXPECT_EQ(after_time(lines[2]), numbered_fields + (older == named_header ? ",3" : ""));
  }
}

// A file cut by hand or by a full disk ends in the middle of a record: the next record starts
// on a line of its own, and the cut one stays as it was.
TEST_F(LogTest, RecordAfterACutLineStartsOnALineOfItsOwn) {
  const std::string cut = "2026-01-01T10:00:00.000+00:00,05,200,154,-4";
  write_file(header + "\n" + cut);
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  ASSERT_TRUE(append_measured(log, built_in_f9(), measured()));
  ASSERT_TRUE(append_measured(log, built_in_f9(), measured()));

  const auto lines = lines_of(contents(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], cut);
  EXPECT_EQ(field_count_of(lines[2]), field_count_of(header));
  EXPECT_EQ(after_time(lines[3]), measured_fields);
}

TEST_F(LogTest, MeasurementBeforeAnyFrameLeavesTheSetpointCellsEmpty) {
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  ASSERT_TRUE(append_measured(log, SentFrame{}, measured()));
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

// Each record is still tried when the one before was lost; a record cut short counts as lost
// and is taken out of the file again, so that the log holds whole records only.
TEST_F(LogTest, RecordsTheDiskRefusesAreCountedAndTheNextOneStillTried) {
  MeasurementLog log;
  ASSERT_EQ(open_log(log, path.string()), "");
  log.file.write = write_to_small_disk;
  disk_room = 1000;
  EXPECT_TRUE(append_measured(log, built_in_f9(), measured()));
  disk_room = 30;
  EXPECT_FALSE(append_measured(log, built_in_f9(), measured()));  // cut after 30 bytes
  EXPECT_FALSE(append_measured(log, built_in_f9(), measured()));  // nothing written
  EXPECT_EQ(log.file.lost, 2);
  EXPECT_EQ(lost_records_text(log),
            "2 measurements could not be written to the log: No space left on device");
  EXPECT_EQ(lost_records_text(log, true), "2 measurements could not be written to " +
                                              path.string() + ": No space left on device");

  disk_room = 1000;  // room again
  EXPECT_TRUE(append_measured(log, built_in_f9(), measured()));
  EXPECT_EQ(log.file.lost, 2);
  const auto lines = lines_of(contents(path));
  ASSERT_EQ(lines.size(), 3u) << contents(path);
  EXPECT_EQ(after_time(lines[1]), measured_fields);
  EXPECT_EQ(after_time(lines[2]), measured_fields);
}

}  // namespace
}  // namespace vosklar
