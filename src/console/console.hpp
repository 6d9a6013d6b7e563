#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vosklar {

// Colours are numbers of the standard 16-colour PC text palette.
namespace colour {
inline constexpr std::uint8_t black = 0, blue = 1, green = 2, cyan = 3, red = 4, magenta = 5,
                              brown = 6, white = 7, grey = 8, yellow = 14, bright_white = 15;
}

// One character cell: a PC character-set code (code page 437) and its colour pair.
struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = colour::white;
  std::uint8_t bg = colour::black;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The editor shows a thin underline in overwrite mode and a lower half block in insert mode.
enum class CursorShape : std::uint8_t { underline, half_block };

// The text screen as the program sees it: R rows of 80 cells, a cursor, the colours in force.
// It knows nothing of terminals; the platform's renderer shows it. The functions below are its
// one owner: every floor reads it, and changes it only through them.
//
// Rows 1 to R-1 form the text area that scrolls; row R never scrolls, and no line break or
// wrap moves the cursor onto it. A character written in column 80 leaves the cursor pending:
// the next character first makes a line break.
struct Console {
  static constexpr int columns = 80;
  int rows = 50;
  std::vector<Cell> cells;  // row-major, rows * columns
  int row = 1;              // 1-based cursor position
  int column = 1;
  bool pending = false;  // the cursor stands past column 80, the line break not yet made
  std::uint8_t fg = colour::white;
  std::uint8_t bg = colour::black;
  bool cursor_visible = false;
  CursorShape cursor_shape = CursorShape::underline;
  unsigned bells = 0;    // bells rung so far; the display sounds the ones it has not yet
  bool cleared = false;  // the program has taken the screen over (first clear)
};

Console make_console(int rows);

Cell& cell_at(Console& console, int row, int column);
const Cell& cell_at(const Console& console, int row, int column);
// The characters of one row as PC codes, for tests and reports.
std::string row_text(const Console& console, int row);

void set_colours(Console& console, int foreground, int background);
void clear(Console& console);
// Rows 1..R and columns 1..80; any other place is the fault "Illegal function call".
void move_to(Console& console, int row, int column);
// Writes each byte by the console's byte rules: 7 bell, 9 tab, 10 and 13 line break, 11 home,
// 12 clear, 28-31 cursor right/left/up/down; every other byte is a glyph.
void write(Console& console, std::string_view text);
void write_byte(Console& console, std::uint8_t byte);
void write_line(Console& console, std::string_view text);
void line_break(Console& console);
// Moves to column 80 of the row and leaves the cursor pending there, as a character written in
// that column does: the next character, or a line break, goes on from the row below.
void move_to_line_end(Console& console, int row);
// The cursor shown in the shape given, or hidden; a bell rung.
void show_cursor(Console& console, CursorShape shape);
void hide_cursor(Console& console);
void ring_bell(Console& console);

}  // namespace vosklar
