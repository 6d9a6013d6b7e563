#include "console/console.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "console/screen_layout.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

using testing::cursor_of;

std::string trimmed(const Console& console, int row) {
  std::string text = row_text(console, row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

struct ConsoleTest : ::testing::Test {
  Console console = testing::cleared_console(25);
};

TEST_F(ConsoleTest, ClearFillsInCurrentColoursAndHomesTheCursor) {
  move_to(console, 5, 7);
  set_colours(console, colour::red, colour::white);
  clear(console);
  EXPECT_EQ(cursor_of(console), std::pair(1, 1));
  for (const Cell& cell : console.cells()) EXPECT_EQ(cell, (Cell{' ', colour::red, colour::white}));
}

TEST_F(ConsoleTest, CellsTakeTheColoursInForceWhenWritten) {
  write(console, "a");
  set_colours(console, colour::yellow, colour::green);
  write(console, "b");
  EXPECT_EQ(cell_at(console, 1, 1), (Cell{'a', colour::yellow, colour::blue}));
  EXPECT_EQ(cell_at(console, 1, 2), (Cell{'b', colour::yellow, colour::green}));
}

TEST_F(ConsoleTest, ColumnEightyLeavesTheCursorPendingAndOneLineBreakFollows) {
  move_to(console, 3, 79);
  write_line(console, "xy");
  EXPECT_EQ(cursor_of(console), std::pair(4, 1));

  move_to(console, 3, 80);
  write(console, "z");
  EXPECT_TRUE(console.pending());
  EXPECT_EQ(console.row(), 3);
  write(console, "w");  // the pending break comes first
  EXPECT_EQ(cell_at(console, 4, 1).ch, 'w');
  EXPECT_EQ(console.column(), 2);
}

TEST_F(ConsoleTest, LineBreakOnTheLastTextRowScrollsAndTheBottomRowStays) {
  move_to(console, 1, 1);
  write(console, "top");
  move_to(console, 25, 1);
  write(console, "bottom");
  move_to(console, 24, 1);
  set_colours(console, colour::yellow, colour::green);
  write_line(console, "last text row");
  EXPECT_EQ(console.row(), 24);
  EXPECT_EQ(trimmed(console, 23), "last text row");
  EXPECT_EQ(trimmed(console, 24), "");
  EXPECT_EQ(cell_at(console, 24, 1).bg, colour::green);  // the new line takes the colours in force
  EXPECT_EQ(trimmed(console, 25), "bottom");
  EXPECT_EQ(trimmed(console, 1), "");  // "top" scrolled away
}

TEST_F(ConsoleTest, WrapOnTheLastTextRowScrollsRatherThanReachingTheBottomRow) {
  move_to(console, 24, 78);
  write(console, "abcde");
  EXPECT_EQ(trimmed(console, 23).substr(77), "abc");
  EXPECT_EQ(trimmed(console, 24), "de");
  EXPECT_EQ(trimmed(console, 25), "");
}

TEST_F(ConsoleTest, PlacesOffTheScreenAreIllegalFunctionCalls) {
  for (auto [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-3, 200}}) {
    try {
      move_to(console, row, column);
      ADD_FAILURE() << row << "," << column << " was accepted";
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.message, "Illegal function call");
    }
  }
  EXPECT_NO_THROW(move_to(console, 25, 80));
}

struct ByteRule {
  const char* name;
  std::string bytes;
  int row, column;
  std::string row2;  // what row 2 shows afterwards
};

void PrintTo(const ByteRule& rule, std::ostream* out) { *out << rule.name; }

class ByteRules : public ConsoleTest, public ::testing::WithParamInterface<ByteRule> {};

TEST_P(ByteRules, ActAsTheConsoleDoes) {
  const ByteRule& rule = GetParam();
  move_to(console, 2, 5);
  write(console, rule.bytes);
  EXPECT_EQ(cursor_of(console), std::pair(rule.row, rule.column));
  EXPECT_EQ(trimmed(console, 2), rule.row2);
}

INSTANTIATE_TEST_SUITE_P(
    Console, ByteRules,
    ::testing::Values(ByteRule{"bell_shows_nothing", "a\ab", 2, 7, "    ab"},
                      ByteRule{"tab_to_next_stop", "a\tb", 2, 10, "    a   b"},
                      ByteRule{"tab_on_a_stop_moves_a_whole_stop",
                               std::string("\x1C\x1C\x1C\x1C\t", 5), 2, 17, ""},
                      ByteRule{"line_feed_breaks", "a\nb", 3, 2, "    a"},
                      ByteRule{"carriage_return_breaks", "a\rb", 3, 2, "    a"},
                      ByteRule{"home",
                               "a\x0b"
                               "b",
                               1, 2, "    a"},
                      ByteRule{"cursor_right_left",
                               "a\x1C\x1C\x1D"
                               "b",
                               2, 8, "    a b"},
                      ByteRule{"cursor_up_down",
                               "\x1E\x1E\x1F"
                               "b",
                               2, 6, "    b"},
                      ByteRule{"escape_is_a_glyph", "\x1B[2J", 2, 9, "    \x1B[2J"},
                      ByteRule{"nul_and_high_bytes_are_glyphs", std::string("\0\xFF\x08", 3), 2, 8,
                               std::string("    \0\xFF\x08", 7)}),
    [](const auto& test_case) { return test_case.param.name; });

TEST_F(ConsoleTest, TabNearTheEndStopsAtThePendingPosition) {
  move_to(console, 2, 75);
  write(console, "\t");
  EXPECT_TRUE(console.pending());
  EXPECT_EQ(console.row(), 2);
  write(console, "x");
  EXPECT_EQ(cell_at(console, 3, 1).ch, 'x');
}

TEST_F(ConsoleTest, FormFeedClearsTheWholeScreen) {
  move_to(console, 25, 1);
  write(console, "bottom");
  move_to(console, 10, 10);
  set_colours(console, colour::black, colour::cyan);
  write(console, "\x0c");
  EXPECT_EQ(cursor_of(console), std::pair(1, 1));
  EXPECT_EQ(cell_at(console, 25, 1), (Cell{' ', colour::black, colour::cyan}));
}

TEST_F(ConsoleTest, CursorKeysNeverScrollNorLeaveTheTextArea) {
  move_to(console, 24, 80);
  write(console, "\x1F\x1C");
  EXPECT_EQ(cursor_of(console), std::pair(24, 80));
  move_to(console, 1, 1);
  write(console, "\x1E\x1D");
  EXPECT_EQ(cursor_of(console), std::pair(1, 1));
  EXPECT_EQ(trimmed(console, 1), "");
}

TEST(ScreenLayout, FixedTextLandsOnItsRowsAndEndsOnRow38) {
  Console console = testing::cleared_console(50);
  draw_screen(console);
  EXPECT_EQ(cursor_of(console), std::pair(38, 1));
  EXPECT_EQ(trimmed(console, 1),
            "     **************************** Vosklar *****************************");
  // Row 3 keeps its trailing blank; the rest of the row is blank too.
  EXPECT_EQ(row_text(console, 3).substr(0, 71),
            "         Anode (V)       SCREEN (V)      GRID (V)        FILLAMENT (V) ");
  EXPECT_EQ(trimmed(console, 14), "     F8 = high voltage off <4>       <esc> = reset tester");
  EXPECT_EQ(trimmed(console, 18), "Charecters echo:");
  EXPECT_EQ(trimmed(console, 32),
            "        Current (mA)    Current(mA)     Current (mA)      Supply (V)");
  EXPECT_EQ(trimmed(console, 37), "HEX:");
  EXPECT_EQ(trimmed(console, 38), "");
}

TEST(ScreenLayout, OnTwentyFiveRowsTheFixedTextScrollsFourteenTimes) {
  Console console = testing::cleared_console(25);
  draw_screen(console);
  // Each of the lines of rows 24 to 37 scrolls the text area once.
  EXPECT_EQ(trimmed(console, 3), "Characters send:");
  EXPECT_EQ(trimmed(console, 23), "HEX:");
  EXPECT_EQ(console.row(), 24);
}

// A terminal one row high has no text area to scroll: every line break comes back to the start
// of its only row, and the next text is written over what stands there.
TEST(ScreenLayout, OnOneRowEveryLineStaysOnTheOnlyRow) {
  Console console = testing::cleared_console(1);
  draw_screen(console);
  EXPECT_EQ(console.row(), 1);
  write_line(console, "first");
  write(console, "second");
  EXPECT_EQ(trimmed(console, 1).substr(0, 8), "second  ");
  EXPECT_EQ(console.row(), 1);
}

}  // namespace
}  // namespace vosklar
