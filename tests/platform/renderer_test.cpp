#include "platform/renderer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "platform/cp437.hpp"

namespace vosklar {
namespace {

Console blank_console(int rows) {
  Console console;
  console.rows = rows;
  console.cells.assign(static_cast<std::size_t>(rows * Console::columns),
                       Cell{' ', colour::yellow, colour::blue});
  console.cleared = true;
  return console;
}

void put(Console& console, int row, int column, std::uint8_t ch, std::uint8_t fg = colour::yellow,
         std::uint8_t bg = colour::blue) {
  console.cells[static_cast<std::size_t>((row - 1) * Console::columns + column - 1)] = {ch, fg, bg};
}

// A small terminal that understands exactly what the renderer may send and fails the test on
// anything else: the frames replayed into it must give the console's picture.
struct Terminal {
  struct Glyph {
    char32_t ch = 0;  // 0: never written
    int fg = -1;
    int bg = -1;
    bool reverse = false;
  };
  int rows;
  int columns;
  std::vector<Glyph> cells;
  int row = 1, column = 1;
  bool pending = false;
  int fg = -1, bg = -1;
  bool reverse = false;
  int visible = -1;
  std::string shape;
  int bells = 0;

  Terminal(int rows_, int columns_)
      : rows(rows_), columns(columns_), cells(static_cast<std::size_t>(rows_ * columns_)) {}

  const Glyph& at(int r, int c) const {
    return cells[static_cast<std::size_t>((r - 1) * columns + c - 1)];
  }

  static int pc_of_ansi(int ansi) {
    constexpr std::array<int, 8> table = {0, 4, 2, 6, 1, 5, 3, 7};
    return table[static_cast<std::size_t>(ansi)];
  }
  static int pc_of_rgb(int r, int g, int b) {
    constexpr std::array<int, 16> vga = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA,
                                         0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                         0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                         0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    for (int pc = 0; pc < 16; ++pc)
      if (vga[static_cast<std::size_t>(pc)] == (r << 16 | g << 8 | b)) return pc;
    ADD_FAILURE() << "colour not of the VGA palette: " << r << "," << g << "," << b;
    return -2;
  }

  void sgr(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      const int v = p[i];
      if (v == 0) {
        fg = bg = -1;
        reverse = false;
      } else if (v == 7) {
        reverse = true;
      } else if (v >= 30 && v <= 37) {
        fg = pc_of_ansi(v - 30);
      } else if (v >= 90 && v <= 97) {
        fg = 8 + pc_of_ansi(v - 90);
      } else if (v >= 40 && v <= 47) {
        bg = pc_of_ansi(v - 40);
      } else if (v >= 100 && v <= 107) {
        bg = 8 + pc_of_ansi(v - 100);
      } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
        (v == 38 ? fg : bg) = pc_of_rgb(p[i + 2], p[i + 3], p[i + 4]);
        i += 4;
      } else {
        ADD_FAILURE() << "unexpected SGR " << v;
      }
    }
  }

  void csi(std::string_view params, std::string_view intermediates, char final) {
    std::vector<int> p;
    bool is_private = !params.empty() && params[0] == '?';
    if (is_private) params.remove_prefix(1);
    int value = -1;
    for (const char c : params) {
      if (c == ';') {
        p.push_back(value);
        value = -1;
      } else {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      }
    }
    p.push_back(value);
    const auto arg = [&p](std::size_t i, int fallback) {
      return i < p.size() && p[i] >= 0 ? p[i] : fallback;
    };
    if (!intermediates.empty()) {
      EXPECT_EQ(intermediates, " ");
      EXPECT_EQ(final, 'q');
      shape = "decscusr " + std::to_string(arg(0, 0));
    } else if (is_private && (final == 'h' || final == 'l')) {
      EXPECT_EQ(arg(0, 0), 25);
      visible = final == 'h';
    } else if (is_private && final == 'c') {
      shape = "linux " + std::to_string(arg(0, 0));
    } else if (final == 'H') {
      row = arg(0, 1);
      column = arg(1, 1);
      EXPECT_LE(row, rows);
      EXPECT_LE(column, columns);
      pending = false;
    } else if (final == 'J') {
      EXPECT_EQ(arg(0, 0), 2);
      for (Glyph& g : cells) g = {U' ', fg, bg};
    } else if (final == 'K') {
      EXPECT_EQ(arg(0, 0), 0);
      if (!pending)
        for (int c = column; c <= columns; ++c)
          cells[static_cast<std::size_t>((row - 1) * columns + c - 1)] = {U' ', fg, bg};
    } else if (final == 'm') {
      sgr(p);
    } else {
      ADD_FAILURE() << "unexpected sequence final " << final;
    }
  }

  void glyph(char32_t ch) {
    if (pending) {
      pending = false;
      column = 1;
      ++row;
    }
    if (row > rows || column > columns) {
      ADD_FAILURE() << "glyph written outside the terminal at " << row << "," << column;
      return;
    }
    cells[static_cast<std::size_t>((row - 1) * columns + column - 1)] = {ch, fg, bg, reverse};
    if (column == columns)
      pending = true;
    else
      ++column;
  }

  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences expected";
        std::size_t j = i + 2;
        const std::size_t params = j;
        while (j < bytes.size() && bytes[j] >= 0x30 && bytes[j] <= 0x3F) ++j;
        const std::size_t inter = j;
        while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x2F) ++j;
        ASSERT_LT(j, bytes.size());
        csi(bytes.substr(params, inter - params), bytes.substr(inter, j - inter), bytes[j]);
        i = j + 1;
      } else if (b == 0x07) {
        ++bells;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        ADD_FAILURE() << "raw control byte " << int(b) << " sent to the terminal";
        ++i;
      } else {
        const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t ch = length == 1 ? b : (b & (0x3F >> (length - 1)));
        for (int k = 1; k < length; ++k) {
          ASSERT_LT(i + static_cast<std::size_t>(k), bytes.size());
          const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
          ASSERT_EQ(c & 0xC0, 0x80) << "malformed UTF-8";
          ch = (ch << 6) | (c & 0x3F);
        }
        glyph(ch);
        i += static_cast<std::size_t>(length);
      }
    }
  }
};

// The terminal shows the console's cells, except on the row a status line covers.
void expect_shows(const Terminal& terminal, const Console& console, int status_row = 0) {
  const int rows = std::min(terminal.rows, console.rows);
  const int columns = std::min(terminal.columns, Console::columns);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) {
      if (r == status_row) continue;
      const Cell& want = console.cells[static_cast<std::size_t>((r - 1) * Console::columns + c - 1)];
      const Terminal::Glyph& got = terminal.at(r, c);
      ASSERT_EQ(got.ch, cp437_to_unicode(want.ch)) << r << "," << c;
      ASSERT_EQ(got.fg, want.fg) << r << "," << c;
      ASSERT_EQ(got.bg, want.bg) << r << "," << c;
    }
}

// The status line as the terminal shows it: its text in the terminal's own colours, blank
// (never-written or erased) to the right edge.
void expect_status(const Terminal& terminal, int row, std::string_view text) {
  for (int c = 1; c <= terminal.columns; ++c) {
    const Terminal::Glyph& got = terminal.at(row, c);
    const char32_t want = c <= static_cast<int>(text.size()) ? text[c - 1] : U' ';
    ASSERT_EQ(got.ch == 0 ? U' ' : got.ch, want) << "column " << c;
    ASSERT_EQ(got.fg, -1) << "column " << c;
    ASSERT_EQ(got.bg, -1) << "column " << c;
  }
}

struct RendererTest : ::testing::Test {
  RenderOptions options = render_options_for("xterm-256color", nullptr, 25, 80);
  RenderCache shown;
  Console console = blank_console(25);
  Terminal terminal{25, 80};
  std::string status;

  std::string frame() {
    std::string bytes = render(shown, console, options, status);
    terminal.feed(bytes);
    return bytes;
  }
};

TEST_F(RendererTest, FirstFramePaintsEverythingAndAnUnchangedFrameSendsNothing) {
  put(console, 1, 1, 'V');
  put(console, 25, 80, 0xDB, colour::red, colour::white);
  const std::string first = frame();
  EXPECT_EQ(first.rfind("\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 0), 0u);
  expect_shows(terminal, console);
  EXPECT_EQ(terminal.visible, 0);
  EXPECT_EQ(frame(), "");
}

TEST_F(RendererTest, OneChangedCellSendsJustThatCell) {
  frame();
  put(console, 5, 10, 'X');
  EXPECT_EQ(frame(), "\x1b[5;10HX");
  put(console, 5, 11, 'Y');
  EXPECT_EQ(frame(), "Y") << "the cursor already stands there";
  put(console, 7, 1, 'Z', colour::red, colour::white);
  EXPECT_EQ(frame(), "\x1b[7H\x1b[31;47mZ");
  expect_shows(terminal, console);
}

TEST_F(RendererTest, NothingIsDrawnBeforeTheProgramClearedTheScreen) {
  console.cleared = false;
  put(console, 1, 1, 'A');
  EXPECT_EQ(frame(), "");
  console.cleared = true;
  EXPECT_NE(frame(), "");
  expect_shows(terminal, console);
}

TEST_F(RendererTest, SixteenColoursSwapRedAndBlueAndUseBrightCodesNotBold) {
  struct Case {
    std::uint8_t fg, bg;
    const char* sgr;
  };
  const Case cases[] = {
      {colour::yellow, colour::blue, "\x1b[93;44m"},  {colour::red, colour::white, "\x1b[31;47m"},
      {colour::brown, colour::green, "\x1b[33;42m"},  {colour::grey, colour::black, "\x1b[90;40m"},
      {9, colour::cyan, "\x1b[94;46m"},               {colour::bright_white, 12, "\x1b[97;101m"},
  };
  for (const Case& c : cases) {
    Console one = blank_console(2);
    put(one, 1, 1, 'x', c.fg, c.bg);
    RenderCache cache;
    const std::string bytes = render(cache, one, options);
    EXPECT_NE(bytes.find(std::string(c.sgr) + "x"), std::string::npos) << c.sgr;
    EXPECT_EQ(bytes.find("\x1b[1m"), std::string::npos);
    EXPECT_EQ(bytes.find(";1m"), std::string::npos);
  }
}

TEST_F(RendererTest, TruecolorSendsTheVgaPalette) {
  options = render_options_for("xterm-256color", "truecolor", 25, 80);
  put(console, 3, 3, 'T', colour::red, colour::white);
  const std::string bytes = frame();
  EXPECT_NE(bytes.find("\x1b[38;2;255;255;85;48;2;0;0;170m"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[38;2;170;0;0;48;2;170;170;170mT"), std::string::npos);
  expect_shows(terminal, console);
}

TEST_F(RendererTest, WithoutColourHighlightsAreReverseVideo) {
  options = render_options_for("xterm-256color", "truecolor", 25, 80, "1");
  for (int c = 9; c <= 18; ++c) put(console, 6, c, ' ', colour::yellow, colour::green);
  for (int c = 40; c <= 63; ++c) put(console, 17, c, 'T', colour::red, colour::white);
  put(console, 20, 21, 'x');
  const std::string bytes = frame();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const Terminal::Glyph& got = terminal.at(r, c);
      const Cell& cell = console.cells[static_cast<std::size_t>((r - 1) * 80 + c - 1)];
      ASSERT_EQ(got.fg, -1) << r << "," << c;
      ASSERT_EQ(got.bg, -1) << r << "," << c;
      ASSERT_EQ(got.reverse, cell.fg != colour::yellow || cell.bg != colour::blue) << r << "," << c;
      ASSERT_EQ(got.ch, cp437_to_unicode(cell.ch)) << r << "," << c;
    }
  EXPECT_EQ(frame(), "");
  put(console, 6, 12, '4', colour::yellow, colour::green);
  put(console, 6, 20, '5');
  EXPECT_EQ(frame(), "\x1b[6;12H\x1b[0;7m4\x1b[6;20H\x1b[0m5");

  for (const char* no_color : {static_cast<const char*>(nullptr), ""})
    EXPECT_TRUE(render_options_for("xterm", nullptr, 25, 80, no_color).colour)
        << "an empty NO_COLOR is no request";
}

TEST_F(RendererTest, ControlBytesInCellsAreShownAsGlyphsOnly) {
  frame();
  put(console, 20, 21, 0x1B);
  put(console, 20, 22, '[');
  put(console, 20, 23, '2');
  put(console, 20, 24, 'J');
  put(console, 20, 25, 0x07);
  put(console, 20, 26, 0x9B);
  put(console, 20, 27, 0x00);
  const std::string bytes = frame();
  EXPECT_EQ(bytes, "\x1b[20;21H\xE2\x86\x90[2J\xE2\x80\xA2\xC2\xA2 ");
  EXPECT_EQ(terminal.bells, 0);
  expect_shows(terminal, console);
}

TEST_F(RendererTest, OutputIsClippedToANarrowerShorterTerminal) {
  options = render_options_for("xterm", nullptr, 20, 40);
  terminal = Terminal(20, 40);
  for (int c = 1; c <= 80; ++c) put(console, 1, c, static_cast<std::uint8_t>('0' + c % 10));
  put(console, 25, 1, 'L');
  frame();
  expect_shows(terminal, console);
  put(console, 1, 50, '!');
  put(console, 22, 5, '!');
  EXPECT_EQ(frame(), "");
  console.cursor_visible = true;
  console.row = 24;
  console.column = 70;
  frame();
  EXPECT_EQ(terminal.row, 20);
  EXPECT_EQ(terminal.column, 40);
}

TEST_F(RendererTest, StatusLineCoversTheLastRowUntilItIsEmptyAgain) {
  put(console, 25, 1, 'L');
  frame();
  status = "Waiting for DSR";
  EXPECT_EQ(frame(), "\x1b[25H\x1b[0mWaiting for DSR\x1b[K");
  expect_status(terminal, 25, status);
  expect_shows(terminal, console, 25);
  EXPECT_EQ(frame(), "") << "an unchanged status line is not drawn again";

  put(console, 25, 2, 'M');
  put(console, 3, 3, 'x');
  EXPECT_EQ(frame(), "\x1b[3;3H\x1b[93;44mx") << "the row under the status line stays covered";
  status = "Waiting for CTS";
  frame();
  expect_status(terminal, 25, status);

  status.clear();
  frame();
  expect_shows(terminal, console);
  EXPECT_EQ(terminal.at(25, 2).ch, U'M') << "what the console wrote meanwhile shows";
  EXPECT_EQ(frame(), "");
}

TEST_F(RendererTest, StatusLineIsClippedToTheTerminalAndShownOnlyAsPrintableText) {
  options = render_options_for("xterm", nullptr, 20, 40);
  terminal = Terminal(20, 40);
  status = std::string("tab\there, escape \x1b[2J") + std::string(60, '.');
  frame();
  const std::string shown_text = "tab?here, escape ?[2J" + std::string(19, '.');
  expect_status(terminal, 20, shown_text);
  expect_shows(terminal, console, 20);
  EXPECT_TRUE(terminal.pending) << "a full-width status line leaves no room for an erase";

  console.cursor_visible = true;
  console.row = 6;
  console.column = 11;
  frame();
  EXPECT_EQ(terminal.row, 6) << "the entry's cursor goes back where the console has it";
  EXPECT_EQ(terminal.column, 11);
}

TEST_F(RendererTest, DroppingTheStatusLineShowsTheConsolesOwnRowAgain) {
  status = "any key interrupts";
  frame();
  put(console, 25, 5, 'Q', colour::red, colour::white);
  frame();
  terminal.feed(drop_status(shown, options));
  expect_shows(terminal, console);
  EXPECT_EQ(drop_status(shown, options), "");
  RenderCache nothing_shown;
  EXPECT_EQ(drop_status(nothing_shown, options), "");
}

TEST_F(RendererTest, NewBellsRingOnce) {
  frame();
  console.bells = 2;
  EXPECT_EQ(frame(), "\a\a");
  EXPECT_EQ(frame(), "");
  console.bells = 3;
  put(console, 2, 2, 'b');
  EXPECT_EQ(frame(), "\x1b[2;2Hb\a");
}

// A flood of 7s from the tester (a whole reply of them, 34) or a burst of refused keys must not
// keep the terminal ringing: one frame sounds at most eight bells, and the rest are dropped.
TEST_F(RendererTest, AFrameRingsAtMostEightBells) {
  frame();
  for (const unsigned rung : {8u, 9u, 20u, 34u}) {
    console.bells += rung;
    EXPECT_EQ(frame(), std::string(8, '\a')) << rung << " bells";
  }
  EXPECT_EQ(frame(), "");
}

TEST_F(RendererTest, CursorShownOnlyWhenVisibleInItsShape) {
  frame();
  EXPECT_EQ(terminal.visible, 0);
  console.cursor_visible = true;
  console.row = 6;
  console.column = 9;
  EXPECT_EQ(frame(), "\x1b[6;9H\x1b[4 q\x1b[?25h");
  console.cursor_shape = CursorShape::half_block;
  EXPECT_EQ(frame(), "\x1b[2 q");
  put(console, 6, 9, '1');
  console.column = 10;
  EXPECT_EQ(frame(), "1") << "the glyph leaves the terminal's cursor where the console's is";
  console.cursor_visible = false;
  EXPECT_EQ(frame(), "\x1b[?25l");
  EXPECT_EQ(frame(), "");
}

TEST_F(RendererTest, LinuxConsoleShapesAndNoShapesForADumbTerminal) {
  console.cursor_visible = true;
  options = render_options_for("linux", nullptr, 25, 80);
  EXPECT_NE(frame().find("\x1b[?2c"), std::string::npos);
  console.cursor_shape = CursorShape::half_block;
  EXPECT_EQ(frame(), "\x1b[?4c");

  RenderCache plain;
  const std::string bytes = render(plain, console, render_options_for(nullptr, nullptr, 25, 80));
  EXPECT_EQ(bytes.find(" q"), std::string::npos);
  EXPECT_EQ(bytes.find("?4c"), std::string::npos);
}

TEST_F(RendererTest, ForgottenCacheRepaintsEverything) {
  frame();
  forget(shown);
  terminal = Terminal(25, 80);
  const std::string bytes = frame();
  EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos);
  expect_shows(terminal, console);
}

TEST_F(RendererTest, RandomEditsReplayToTheConsolePicture) {
  std::mt19937 random(7);
  frame();
  for (int round = 0; round < 200; ++round) {
    const int edits = static_cast<int>(random() % 12);
    for (int e = 0; e < edits; ++e) {
      // Column 80 is favoured: writing there leaves the terminal waiting to wrap.
      const int column = random() % 4 == 0 ? 80 : static_cast<int>(random() % 80) + 1;
      put(console, static_cast<int>(random() % 25) + 1, column,
          static_cast<std::uint8_t>(random() % 256), static_cast<std::uint8_t>(random() % 16),
          static_cast<std::uint8_t>(random() % 8));
    }
    console.cursor_visible = random() % 2 == 0;
    console.row = static_cast<int>(random() % 25) + 1;
    console.column = static_cast<int>(random() % 80) + 1;
    // The status line comes, changes and goes between the edits.
    if (random() % 3 == 0)
      status = random() % 2 == 0 ? ""
                                 : std::string(random() % 90, static_cast<char>('a' + round % 26));
    frame();
    ASSERT_NO_FATAL_FAILURE(expect_shows(terminal, console, status.empty() ? 0 : 25))
        << "round " << round;
    if (!status.empty()) {
      ASSERT_NO_FATAL_FAILURE(expect_status(terminal, 25, status.substr(0, 80)))
          << "round " << round;
    }
    ASSERT_EQ(terminal.visible, console.cursor_visible ? 1 : 0);
    if (console.cursor_visible) {
      ASSERT_EQ(terminal.row, console.row);
      ASSERT_EQ(terminal.column, console.column);
      ASSERT_FALSE(terminal.pending);
    }
  }
}

TEST(RestoreSequence, ShowsTheCursorInTheTerminalsShapeWithoutClearing) {
  const std::string xterm = restore_sequence(render_options_for("xterm", nullptr, 50, 80), 38, 1);
  EXPECT_EQ(xterm, "\x1b[0m\x1b[38H\x1b[0 q\x1b[?25h\x1b[?1036l");
  const std::string linux_console = restore_sequence(render_options_for("linux", nullptr, 50, 80));
  EXPECT_EQ(linux_console, "\x1b[0m\x1b[?0c\x1b[?25h");
  EXPECT_EQ(take_over_sequence(render_options_for("xterm", nullptr, 50, 80)), "\x1b[?1036h");
  EXPECT_EQ(take_over_sequence(render_options_for("linux", nullptr, 50, 80)), "");
}

TEST(RenderOptions, ATerminalThatCannotPlaceItsCursorIsKnownByItsTerm) {
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)})
    EXPECT_FALSE(can_address_cursor(term)) << (term ? term : "unset");
  for (const char* term : {"xterm-256color", "linux", "screen", "tmux-256color", "vt100"})
    EXPECT_TRUE(can_address_cursor(term)) << term;
}

TEST(RenderOptions, FromTermAndColorterm) {
  EXPECT_TRUE(render_options_for("xterm", "24bit", 0, 0).truecolor);
  EXPECT_FALSE(render_options_for("xterm", "yes", 0, 0).truecolor);
  EXPECT_EQ(render_options_for("screen", nullptr, 0, 0).cursor_shapes,
            CursorShapeControl::decscusr);
  EXPECT_EQ(render_options_for("dumb", nullptr, 0, 0).cursor_shapes, CursorShapeControl::none);
  const RenderOptions unknown_size = render_options_for("xterm", nullptr, 0, 0);
  EXPECT_EQ(unknown_size.columns, 80);
  EXPECT_EQ(unknown_size.rows, 0);
}

}  // namespace
}  // namespace vosklar
