#include "console/console.hpp"

#include <algorithm>

#include "base/fault.hpp"

namespace vosklar {

namespace {

// The console's control bytes: everything else written to it is shown as a glyph.
constexpr std::uint8_t bell = 7, tab = 9, line_feed = 10, home = 11, form_feed = 12,
                       carriage_return = 13, cursor_right = 28, cursor_left = 29, cursor_up = 30,
                       cursor_down = 31;

int text_rows(const Console& console) { return console.rows - 1; }

void scroll_text_area(Console& console) {
  const auto width = static_cast<std::ptrdiff_t>(Console::columns);
  auto first = console.cells.begin();
  auto last_text_row = first + (text_rows(console) - 1) * width;
  std::move(first + width, last_text_row + width, first);
  std::fill(last_text_row, last_text_row + width, Cell{' ', console.fg, console.bg});
}

void put_glyph(Console& console, std::uint8_t ch) {
  if (console.pending) line_break(console);
  cell_at(console, console.row, console.column) = Cell{ch, console.fg, console.bg};
  if (console.column == Console::columns)
    console.pending = true;
  else
    ++console.column;
}

void move_within_text_area(Console& console, std::uint8_t byte) {
  console.pending = false;
  const int last = text_rows(console);
  switch (byte) {
    case cursor_right:
      if (console.column < Console::columns)
        ++console.column;
      else if (console.row < last) {
        ++console.row;
        console.column = 1;
      }
      break;
    case cursor_left:
      if (console.column > 1)
        --console.column;
      else if (console.row > 1) {
        --console.row;
        console.column = Console::columns;
      }
      break;
    case cursor_up:
      if (console.row > 1) console.row = std::min(console.row - 1, last);
      break;
    case cursor_down:
      if (console.row < last) ++console.row;
      break;
    default:
      break;
  }
}

}  // namespace

Console make_console(int rows) {
  Console console;
  console.rows = rows;
  console.cells.assign(static_cast<std::size_t>(rows * Console::columns), Cell{});
  return console;
}

Cell& cell_at(Console& console, int row, int column) {
  return console.cells[static_cast<std::size_t>((row - 1) * Console::columns + (column - 1))];
}

const Cell& cell_at(const Console& console, int row, int column) {
  return console.cells[static_cast<std::size_t>((row - 1) * Console::columns + (column - 1))];
}

std::string row_text(const Console& console, int row) {
  std::string text;
  for (int column = 1; column <= Console::columns; ++column)
    text.push_back(static_cast<char>(cell_at(console, row, column).ch));
  return text;
}

void set_colours(Console& console, int foreground, int background) {
  console.fg = static_cast<std::uint8_t>(foreground & 15);
  console.bg = static_cast<std::uint8_t>(background & 7);
}

void clear(Console& console) {
  std::fill(console.cells.begin(), console.cells.end(), Cell{' ', console.fg, console.bg});
  console.row = 1;
  console.column = 1;
  console.pending = false;
  console.cleared = true;
}

void move_to(Console& console, int row, int column) {
  if (row < 1 || row > console.rows || column < 1 || column > Console::columns)
    raise_fault(fault_text::illegal_function_call);
  console.row = row;
  console.column = column;
  console.pending = false;
}

// A line break on the last text row scrolls the text area; the bottom row never scrolls and is
// never reached by a break, so a break made there lands on the last text row.
void line_break(Console& console) {
  console.pending = false;
  console.column = 1;
  if (console.row < text_rows(console)) {
    ++console.row;
    return;
  }
  if (text_rows(console) < 1) {  // a terminal of one row: the bottom row is all there is
    console.row = 1;
    return;
  }
  scroll_text_area(console);
  console.row = text_rows(console);
}

void write_byte(Console& console, std::uint8_t byte) {
  switch (byte) {
    case bell:
      ++console.bells;
      return;
    case tab:
      do put_glyph(console, ' ');
      while (!console.pending && (console.column - 1) % 8 != 0);
      return;
    case line_feed:
    case carriage_return:
      line_break(console);
      return;
    case home:
      console.row = 1;
      console.column = 1;
      console.pending = false;
      return;
    case form_feed:
      clear(console);
      return;
    case cursor_right:
    case cursor_left:
    case cursor_up:
    case cursor_down:
      move_within_text_area(console, byte);
      return;
    default:
      put_glyph(console, byte);
  }
}

void write(Console& console, std::string_view text) {
  for (char c : text) write_byte(console, static_cast<std::uint8_t>(c));
}

void write_line(Console& console, std::string_view text) {
  write(console, text);
  line_break(console);
}

void move_to_line_end(Console& console, int row) {
  move_to(console, row, Console::columns);
  console.pending = true;
}

void show_cursor(Console& console, CursorShape shape) {
  console.cursor_visible = true;
  console.cursor_shape = shape;
}

void hide_cursor(Console& console) { console.cursor_visible = false; }

void ring_bell(Console& console) { ++console.bells; }

}  // namespace vosklar
