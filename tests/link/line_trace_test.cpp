#include "link/line_trace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/fault.hpp"
#include "link/serial_channel.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

using testing::FakeClock;
using testing::ScriptedPort;

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("vosklar-trace-" + std::to_string(::getpid()) + ".txt"))
                .string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string path_;
};

// Read while the program still runs: every line is on the disk as soon as it happened.
TEST_F(TraceFile, RecordsBytesBothWaysAndChangedLinesWithTheirMicrosecond) {
  FakeClock clock;
  clock.now = 12'000;
  ScriptedPort port{clock};
  SerialChannel channel = make_channel(port, clock);
  LineTrace trace;
  ASSERT_EQ(open_trace(trace, path_, clock), "");
  channel.trace = &trace;
  port.echo_everything();
  port.lines = [](std::int64_t now) { return ModemLines{now < 12'002, true}; };

  open(channel);
  write_byte(channel, '0');
  clock.now += 1;
  EXPECT_EQ(bytes_waiting(channel), 1u);
  trace_key(&trace, 1067);
  clock.now += 1;
  EXPECT_THROW(write_byte(channel, '5'), Fault);
  EXPECT_EQ(contents().substr(0, 120),
            "12.000000 tx 30 '0'\n"
            "12.001000 rx 30 '0'\n"
            "12.001000 key 1067 F9\n"
            "12.002000 lines CTS low DSR high\n");
  EXPECT_EQ(port.written, "0");
}

TEST_F(TraceFile, IsAppendedToAndSaysWhatWentWrongWhenItCannotBeOpened) {
  FakeClock clock;
  for (const char* text : {"one", "two"}) {
    LineTrace trace;
    ASSERT_EQ(open_trace(trace, path_, clock), "");
    trace_note(&trace, text);
  }
  trace_fault(nullptr, "Device timeout", "");  // no trace: nothing happens
  EXPECT_EQ(contents(), "0.000000 one\n0.000000 two\n");
  LineTrace nowhere;
  EXPECT_NE(open_trace(nowhere, "/nonexistent-dir/trace", clock).find("/nonexistent-dir/trace: "),
            std::string::npos);
}

// A trace goes on only after a trace (or in a file that is empty): a log named by mistake is
// refused and left as it was, not given trace lines that its readers would stop at.
TEST_F(TraceFile, GoesOnOnlyAfterATrace) {
  struct Case {
    std::string held;
    bool taken;
  };
  const Case cases[] = {
      {"", true},
      {"\n", true},
      {"12.001000 tx 30 '0'\n", true},
      {"time,command,anode_v,screen_v\n2027-01-04T03:00:00,05,200\n", false},
      {"notes on the bench\n12.001000 tx 30 '0'\n", false},
      {"12.1 tx 30\n", false},
  };
  FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    std::ofstream(path_, std::ios::trunc) << c.held;
    LineTrace trace;
    const std::string refusal = open_trace(trace, path_, clock);
    if (c.taken) {
      EXPECT_EQ(refusal, "");
      continue;
    }
    EXPECT_EQ(refusal, path_ +
                           ": not a trace (its first line is no trace's line); name a new "
                           "file or an earlier trace");
    trace_note(&trace, "lost");
    EXPECT_EQ(contents(), c.held);
  }
}

TEST(TracedByte, ShowsHexAndTheGlyphTheScreenShows) {
  const auto glyph = [](std::uint8_t byte) -> std::string_view { return byte == 0xE1 ? "ß" : "←"; };
  struct Case {
    std::uint8_t byte;
    bool with_glyphs;
    const char* text;
  };
  for (const Case c : {Case{'A', false, "41 'A'"}, Case{0x0D, false, "0D"}, Case{0xE1, false, "E1"},
                       Case{0xE1, true, "E1 'ß'"}, Case{0x1B, true, "1B '←'"},
                       Case{0x00, true, "00"}, Case{' ', false, "20 ' '"}})
    EXPECT_EQ(traced_byte(c.byte, c.with_glyphs ? +glyph : nullptr), c.text) << int{c.byte};
}

}  // namespace
}  // namespace vosklar
