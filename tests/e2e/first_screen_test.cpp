// The console as the operator first sees it, through a real terminal emulator: the fixed
// text, the built-in setpoints with their converter codes, all in yellow on blue, and the
// quiet, key-proof idle cycle up to F11.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/screen.hpp"

namespace vosklar::e2e {
namespace {

using namespace std::chrono_literals;

struct Field {
  int row;
  int column;
  std::string text;
};

const std::vector<Field> fixed_text = {
    {1, 1, "     **************************** Vosklar *****************************"},
    {3, 1, "         Anode (V)       SCREEN (V)      GRID (V)        FILLAMENT (V) "},
    {4, 1, "           F1               F2              F3                F4"},
    {8, 1, "Dec:"},
    {9, 1, "HEX:"},
    {11, 1, "     F5 = fillaments on <1>          F9    = measure voltages <5>"},
    {12, 1, "     F6 = pulse measurement <2>      F10   = all off <6>"},
    {13, 1, "     F7 = high voltage on <3>        F11   = stop this program"},
    {14, 1, "     F8 = high voltage off <4>       <esc> = reset tester"},
    {17, 1, "Characters send:"},
    {18, 1, "Charecters echo:"},
    {20, 1, "String Received:"},
    {22, 1, "Status Received:"},
    {24, 1, "        Anode_1 (V)     Anode_2 (V)     Screen_1 (V)     Screen_2 (V)"},
    {28, 1, "Dec:"},
    {29, 1, "HEX:"},
    {31, 1, "          Screen        Cathode 1X      Cathode 5X         Negative"},
    {32, 1, "        Current (mA)    Current(mA)     Current (mA)      Supply (V)"},
    {36, 1, "Dec:"},
    {37, 1, "HEX:"},
};

// 200 V anode, 154 V screen, -4.5 V grid bias, 6.3 V filament; 200 V gives 511, not 512,
// because the product is never rounded to single precision.
const std::vector<Field> built_in_setpoints = {
    {6, 11, "200.0"}, {6, 28, "154.0"}, {6, 43, " -4.5"}, {6, 62, " 6.3"},
    {8, 11, " 511"},  {8, 28, " 394"},  {8, 43, " 131"},  {8, 62, " 358"},
    {9, 11, "01FF"},  {9, 28, "018A"},  {9, 43, "0083"},  {9, 62, "0166"},
};

const PcColours yellow_on_blue{14, 1};

std::vector<std::string> first_screen(int rows) {
  std::vector<std::string> screen(static_cast<std::size_t>(rows), std::string(80, ' '));
  for (const auto* fields : {&fixed_text, &built_in_setpoints})
    for (const Field& f : *fields)
      screen[static_cast<std::size_t>(f.row - 1)].replace(static_cast<std::size_t>(f.column - 1),
                                                          f.text.size(), f.text);
  return screen;
}

// The first cell, row by row, that is not yellow on blue; empty when there is none.
std::string first_cell_not_yellow_on_blue(const TermSession& session) {
  for (int r = 1; r <= session.rows(); ++r)
    for (int c = 1; c <= session.columns(); ++c)
      if (session.colours_at(r, c) != yellow_on_blue)
        return "row " + std::to_string(r) + " column " + std::to_string(c) + " is " +
               describe(session.colours_at(r, c));
  return "";
}

std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

bool shows_exact_first_screen(const TermSession& session) {
  return rows_of(session) == first_screen(session.rows()) &&
         first_cell_not_yellow_on_blue(session).empty() && !session.cursor_look().visible;
}

// Waits for the complete first screen; on failure records every row that differs.
void expect_first_screen(TermSession& session) {
  if (session.wait_until([&] { return shows_exact_first_screen(session); }, 10s)) return;
  auto expected = first_screen(session.rows());
  for (int r = 1; r <= session.rows(); ++r)
    EXPECT_EQ(session.row(r), expected[static_cast<std::size_t>(r - 1)]) << "row " << r;
  EXPECT_EQ(first_cell_not_yellow_on_blue(session), "");
  EXPECT_FALSE(session.cursor_look().visible) << "the cursor shows outside an entry";
  ADD_FAILURE() << "no first screen; the terminal shows\n" << session.screen_dump();
}

class FirstScreenRows : public ::testing::TestWithParam<int> {};

TEST_P(FirstScreenRows, ShowsTheFixedTextAndBuiltInSetpointsInYellowOnBlue) {
  SessionOptions options;
  options.rows = GetParam();
  auto session = launch_console({"--simulate"}, options);
  expect_first_screen(*session);
}

INSTANTIATE_TEST_SUITE_P(ConsoleHeights, FirstScreenRows, ::testing::Values(50, 43));

TEST(FirstScreen, TruecolorTerminalGetsTheSamePcColours) {
  SessionOptions options;
  options.environment = {"COLORTERM=truecolor"};
  auto session = launch_console({"--simulate"}, options);
  expect_first_screen(*session);
  // The VGA blue, so that the user's theme cannot recolour the palette.
  EXPECT_NE(session->output().find("2;0;0;170"), std::string::npos)
      << printable(session->output().substr(0, 400));
}

TEST(FirstScreen, F11EndsWithStatusZeroLeavingTheLastPictureAndTheTerminalAsFound) {
  auto session = launch_console({"--simulate"});
  const CursorLook look_at_start = session->cursor_look();
  expect_first_screen(*session);
  const auto picture = rows_of(*session);

  session->send_key("F11");
  ASSERT_EQ(session->wait_exit(5s), 0) << session->screen_dump();

  EXPECT_EQ(rows_of(*session), picture) << session->screen_dump();
  EXPECT_EQ(first_cell_not_yellow_on_blue(*session), "");
  expect_terminal_as_found(*session);
  EXPECT_EQ(session->cursor_look(), look_at_start)
      << "visible " << session->cursor_look().visible << " shape " << session->cursor_look().shape
      << " blink " << session->cursor_look().blink;
}

// What is written after the console ends (a test's figures, a sweep's last word, the log's
// losses, the shell's prompt) starts at column 1 below the picture, which stays as it was:
// nothing lands in the key help where the console's cursor was last left.
TEST(FirstScreen, WhatFollowsTheEndStartsOnALineBelowThePicture) {
  const std::string log = std::filesystem::temp_directory_path() /
                          ("vosklar-end-e2e-" + std::to_string(::getpid()) + ".csv");
  struct Case {
    const char* name;
    std::string shell;  // run before the console, in the same shell
    std::vector<std::string> arguments;
    std::string ready;  // on the status line before F11 is pressed; empty: the first screen
    std::string said;   // a line the program writes after its end
    int status;
  };
  const Case cases[] = {
      {"F11", "", {"--simulate"}, "", "", 0},
      {"a sweep",
       "",
       {"--simulate", "--sweep", "anode=100:200:100", "--warm-up", "0"},
       "sweep done",
       "vosklar: all off (06) sent; sweep done: 2 points",
       0},
      {"a valve's test",
       "",
       {"--simulate", "--valve", "12AX7", "--test", "--warm-up", "0", "--readings", "1"},
       "all off (06) sent",
       "Ia 1.",
       0},
      {"a log that loses its lines", "ulimit -f 1; ", {"--simulate", "--log", log}, "", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log);
    std::vector<std::string> argv{"/bin/sh", "-c", c.shell + "\"$0\" \"$@\"; echo EXIT=$?",
                                  vosklar_binary()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    TermSession session(argv);
    wait_for_first_screen(session);
    if (!c.ready.empty()) {
      ASSERT_TRUE(session.wait_until(
          [&] { return session.row(session.rows()).find(c.ready) != std::string::npos; }, 20s))
          << session.screen_dump();
    }
    // Past the first 512 bytes the log loses what it is given: measurements until it says so.
    const std::string loss = "could not be written to the log";
    for (int f9 = 0; c.status == 3 && f9 < 20 && !anywhere(session, loss); ++f9) {
      session.send_key("F9");
      session.wait_until([&] { return anywhere(session, loss); }, 1s);
    }
    // The picture as the operator leaves it: an F9's reply still coming in is part of it.
    session.wait_quiet(300ms, 5s);
    const std::vector<std::string> picture = rows_of(session);
    session.send_key("F11");
    ASSERT_EQ(session.wait_exit(10s), 0) << session.screen_dump();
    session.pump_for(100ms);

    const auto row_starting = [&](const std::string& text) {
      for (int r = 1; r <= session.rows(); ++r)
        if (session.row(r).starts_with(text)) return r;
      return 0;
    };
    const int exit_row = row_starting("EXIT=" + std::to_string(c.status));
    EXPECT_GT(exit_row, 37) << session.screen_dump();
    if (!c.said.empty()) {
      const int said_row = row_starting(c.said);
      EXPECT_GT(said_row, 37) << session.screen_dump();
      EXPECT_LT(said_row, exit_row);
    }
    if (c.status == 3) {
      EXPECT_GT(row_starting("vosklar: 1 measurement could not be written to " + log), 37)
          << session.screen_dump();
    }
    for (int r = 1; r <= 37; ++r)
      EXPECT_EQ(session.row(r), picture[static_cast<std::size_t>(r - 1)]) << "row " << r;
  }
  std::filesystem::remove(log);
}

// The sweep's last word, said again once the terminal is given back, quotes its picture's name
// with the name's controls as '?': an OSC sequence in it sets no title.
TEST(FirstScreen, TheLastWordAfterTheEndActsOnNothingItQuotes) {
  const std::string picture =
      std::filesystem::temp_directory_path() /
      ("vosklar-end-e2e-" + std::to_string(::getpid()) + "\x1b]0;t\x07.svg");
  TermSession session({vosklar_binary(), "--simulate", "--sweep", "anode=100:200:100", "--warm-up",
                       "0", "--plot", picture});
  wait_for_first_screen(session);
  ASSERT_TRUE(session.wait_until(
      [&] { return session.row(session.rows()).find("sweep done") != std::string::npos; }, 20s))
      << session.screen_dump();
  session.send_key("F11");
  ASSERT_EQ(session.wait_exit(10s), 0) << session.screen_dump();
  session.pump_for(100ms);
  std::filesystem::remove(picture);
  const std::string shown = picture.substr(0, picture.size() - 10) + "?]0;t?.svg";
  EXPECT_NE(session.output().find("; plot in " + shown), std::string::npos);
  EXPECT_EQ(session.output().find("\x1b]0;t"), std::string::npos);
}

TEST(FirstScreen, IsTheSameWithTheTesterOnASerialLine) {
  TesterProcess tester;
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  expect_first_screen(session);
  session.send_key("F11");
  EXPECT_EQ(session.wait_exit(5s), 0) << session.screen_dump();
}

TEST(FirstScreen, WritesNothingWhileLeftAlone) {
  auto session = launch_console({"--simulate"});
  expect_first_screen(*session);
  const std::size_t written = session->output().size();
  session->pump_for(1s);
  EXPECT_EQ(printable(session->output().substr(written)), "");
  EXPECT_TRUE(session->running());
}

TEST(FirstScreen, KeysOutsideTheDispatchTableChangeNothing) {
  auto session = launch_console({"--simulate"});
  expect_first_screen(*session);
  const auto picture = rows_of(*session);

  session->send("a");
  session->send_key("Enter");
  session->send_key("F12");
  session->send_key("Up");
  session->send_key("Left");
  session->pump_for(500ms);

  EXPECT_TRUE(session->running());
  EXPECT_EQ(rows_of(*session), picture) << session->screen_dump();
  EXPECT_EQ(first_cell_not_yellow_on_blue(*session), "");
  EXPECT_FALSE(session->cursor_look().visible);
  // The stray keys were read and dropped, not left queued in front of F11.
  session->send_key("F11");
  EXPECT_EQ(session->wait_exit(5s), 0);
}

}  // namespace
}  // namespace vosklar::e2e
