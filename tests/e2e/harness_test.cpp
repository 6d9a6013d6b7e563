// The harness checked against plain shell programs, so that a failing end-to-end test points
// at the console and not at the terminal standing in for the operator's.
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace vosklar::e2e {
namespace {

using namespace std::chrono_literals;

// The session is built directly in the caller's variable, so it can be returned although it cannot
// be copied, and the address libvterm holds stays right.
TermSession shell(const std::string& script, const SessionOptions& options = {}) {
  return TermSession({"/bin/sh", "-c", script}, options);
}

// Counts bytes, not cells, so text with multi-byte characters needs a larger width.
std::string padded(std::string text, int width = 80) {
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

TEST(Harness, ReadsTextAndMapsColoursBackToThePcPalette) {
  auto session = shell(
      "printf '\\033[33;44m\\033[2J\\033[Hx\\033[93;41my"
      "\\033[38;2;255;255;85;48;2;0;0;170mz\\033[0;7mw\\033[0m\\033[3;1H\\342\\224\\200'; exit 3");
  ASSERT_EQ(session.wait_exit(5s), 3);
  EXPECT_EQ(session.row(1), padded("xyzw"));
  EXPECT_EQ(session.row(2), padded(""));
  // The 3 bytes plus 79 blanks make 82.
  EXPECT_EQ(session.row(3), padded("\u2500", 82));  // three UTF-8 bytes, one cell
  // ANSI yellow (33) is the PC's brown, ANSI blue (44) the PC's blue.
  EXPECT_EQ(session.colours_at(1, 1), (PcColours{6, 1}));
  // Bright yellow (93) is ANSI 11, which becomes 8 | 4 | 2 = 14; red (41) is ANSI 1, which becomes
  // 4.
  EXPECT_EQ(session.colours_at(1, 2), (PcColours{14, 4}));
  // Given as RGB, so this pair goes through the exact palette match.
  EXPECT_EQ(session.colours_at(1, 3), (PcColours{14, 1}));
  EXPECT_EQ(session.colours_at(1, 4),
            (PcColours{PcColours::default_colour, PcColours::default_colour}));
  // The erase took the pair in force, so untouched cells show it too.
  EXPECT_EQ(session.colours_at(50, 80), (PcColours{6, 1}));
  EXPECT_EQ(session.colours_at(3, 1),
            (PcColours{PcColours::default_colour, PcColours::default_colour}));
}

TEST(Harness, ReverseVideoSwapsTheReportedPair) {
  auto session = shell("printf '\\033[31;42;7mr'");
  ASSERT_EQ(session.wait_exit(5s), 0);
  // Red on green is 4 on 2 in PC numbers, and reverse video turns it round.
  EXPECT_EQ(session.colours_at(1, 1), (PcColours{2, 4}));
}

TEST(Harness, TracksCursorLookPositionAndAlternateScreen) {
  auto session = shell("printf '\\033[?25l\\033[4 q\\033[5;7H'; printf '\\033[?1049h'");
  ASSERT_EQ(session.wait_exit(5s), 0);
  // Cursor style 4 is a steady underline, hence no blink and shape 2.
  EXPECT_EQ(session.cursor_look(), (CursorLook{false, false, 2}));
  EXPECT_EQ(session.cursor(), (CursorPosition{5, 7}));
  EXPECT_TRUE(session.alternate_screen());
}

// The text has no newline because the pty would turn it into a carriage return and a newline.
TEST(Harness, KeepsEveryByteTheProgramWrote) {
  auto session = shell("printf 'a\\033[2Jb'");
  ASSERT_EQ(session.wait_exit(5s), 0);
  EXPECT_EQ(session.output(), "a\x1b[2Jb");
}

TEST(Harness, SendsKeysAsAnXtermDoes) {
  // Keys sent before stty took effect would be echoed by the line discipline.
  auto session = shell(
      "stty raw -echo; printf 'ready\\r\\n'; dd bs=1 count=9 2>/dev/null | od -An -tx1; "
      "stty sane");
  ASSERT_TRUE(session.wait_until([&] { return session.row(1) == padded("ready"); }, 5s));
  session.send_key("F1");
  session.send_key("F11");
  session.send_key("Esc");
  // F1 is 3 bytes, F11 is 5 and Esc is 1, which makes the 9 that dd reads. This tenth byte must
  // not show up in the dump.
  session.send("a");
  ASSERT_EQ(session.wait_exit(5s), 0) << session.screen_dump();
  EXPECT_EQ(session.row(2), padded(" 1b 4f 50 1b 5b 32 33 7e 1b")) << session.screen_dump();
}

TEST(Harness, SeesWhenAProgramLeavesThePtyChanged) {
  auto tidy = shell("saved=$(stty -g); stty raw -echo; stty \"$saved\"");
  ASSERT_EQ(tidy.wait_exit(5s), 0);
  EXPECT_TRUE(same_termios(tidy.termios_before(), tidy.termios_after()));
  auto untidy = shell("stty raw -echo");
  ASSERT_EQ(untidy.wait_exit(5s), 0);
  EXPECT_FALSE(same_termios(untidy.termios_before(), untidy.termios_after()))
      << describe(untidy.termios_after());
}

TEST(Harness, ReportsASignalAsOneHundredTwentyEightPlusItsNumber) {
  // With exec the shell becomes sleep, so the signal hits the very process the harness waits for.
  auto session = shell("exec sleep 30");
  // A wait that times out leaves the session usable for the checks that follow.
  EXPECT_EQ(session.wait_exit(100ms), -1);
  EXPECT_TRUE(session.running());
  session.kill(SIGTERM);
  EXPECT_EQ(session.wait_exit(5s), 128 + SIGTERM);
}

TEST(Harness, GivesTheChildTheWindowSizeAndTerm) {
  SessionOptions options;
  options.rows = 43;
  // The harness removes an inherited COLORTERM; this shows that a test's own entry is applied
  // after that.
  options.environment = {"COLORTERM=truecolor"};
  auto session = shell("printf '%s %s %s' \"$(stty size)\" \"$TERM\" \"$COLORTERM\"", options);
  ASSERT_EQ(session.wait_exit(5s), 0);
  EXPECT_EQ(session.rows(), 43);
  EXPECT_EQ(session.row(1), padded("43 80 xterm-256color truecolor"));
}

TEST(Harness, StartsTheSimulatedTesterOnAPtyAndStopsIt) {
  TesterProcess tester;
  ASSERT_FALSE(tester.pty_path().empty());
  int line = ::open(tester.pty_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0) << tester.pty_path();
  // Raw mode turns off the line's own echo and line buffering, so the byte goes out without a
  // newline and what comes back is from the tester.
  termios raw{};
  ASSERT_EQ(::tcgetattr(line, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(line, TCSANOW, &raw), 0);
  ASSERT_EQ(::write(line, "0", 1), 1);
  pollfd p{line, POLLIN, 0};
  // Limits the wait, as the read below would block if nothing came.
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no echo";
  char echo = 0;
  EXPECT_EQ(::read(line, &echo, 1), 1);
  EXPECT_EQ(echo, '0');
  ::close(line);
  // Zero means the tester took SIGTERM and exited by itself; being ended by the signal would give
  // 143.
  EXPECT_EQ(tester.stop(), 0);
}

}  // namespace
}  // namespace vosklar::e2e
