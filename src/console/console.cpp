#include "console/console.hpp"

#include <algorithm>
#include <utility>

#include "base/fault.hpp"

namespace vosklar {

namespace {

// The console's control bytes: everything else written to it is shown as a glyph.
constexpr std::uint8_t bell = 7, tab = 9, line_feed = 10, home = 11, form_feed = 12,
                       carriage_return = 13, cursor_right = 28, cursor_left = 29, cursor_up = 30,
                       cursor_down = 31;

std::size_t index_of(int row, int column) {
  return static_cast<std::size_t>(row - 1) * Console::columns +
         static_cast<std::size_t>(column - 1);
}

}  // namespace

Console::Console(int rows)
    : rows_(rows), cells_(static_cast<std::size_t>(rows * columns), Cell{}) {}

Cell& Console::cell(int row, int column) { return cells_[index_of(row, column)]; }

void Console::scroll_text_area() {
  const auto width = static_cast<std::ptrdiff_t>(columns);
  auto first = cells_.begin();
  auto last_text_row = first + (text_rows() - 1) * width;
  std::move(first + width, last_text_row + width, first);
  std::fill(last_text_row, last_text_row + width, Cell{' ', fg_, bg_});
}

void Console::put_glyph(std::uint8_t ch) {
  if (pending_) line_break(*this);
  cell(row_, column_) = Cell{ch, fg_, bg_};
  if (column_ == columns)
    pending_ = true;
  else
    ++column_;
}

void Console::move_within_text_area(std::uint8_t byte) {
  pending_ = false;
  const int last = text_rows();
  switch (byte) {
    case cursor_right:
      if (column_ < columns)
        ++column_;
      else if (row_ < last) {
        ++row_;
        column_ = 1;
      }
      break;
    case cursor_left:
      if (column_ > 1)
        --column_;
      else if (row_ > 1) {
        --row_;
        column_ = columns;
      }
      break;
    case cursor_up:
      if (row_ > 1) row_ = std::min(row_ - 1, last);
      break;
    case cursor_down:
      if (row_ < last) ++row_;
      break;
    default:
      break;
  }
}

Console make_console(int rows) { return Console(rows); }

const Cell& cell_at(const Console& console, int row, int column) {
  return console.cells()[index_of(row, column)];
}

std::string row_text(const Console& console, int row) {
  std::string text;
  for (int column = 1; column <= Console::columns; ++column)
    text.push_back(static_cast<char>(cell_at(console, row, column).ch));
  return text;
}

void set_colours(Console& console, int foreground, int background) {
  console.fg_ = static_cast<std::uint8_t>(foreground & 15);
  console.bg_ = static_cast<std::uint8_t>(background & 7);
}

void clear(Console& console) {
  std::fill(console.cells_.begin(), console.cells_.end(), Cell{' ', console.fg_, console.bg_});
  console.row_ = 1;
  console.column_ = 1;
  console.pending_ = false;
  console.cleared_ = true;
}

void move_to(Console& console, int row, int column) {
  if (row < 1 || row > console.rows_ || column < 1 || column > Console::columns)
    raise_fault(fault_text::illegal_function_call);
  console.row_ = row;
  console.column_ = column;
  console.pending_ = false;
}

// A line break on the last text row scrolls the text area; the bottom row never scrolls and is
// never reached by a break, so a break made there lands on the last text row.
void line_break(Console& console) {
  console.pending_ = false;
  console.column_ = 1;
  if (console.row_ < console.text_rows()) {
    ++console.row_;
    return;
  }
  if (console.text_rows() < 1) {  // a terminal of one row: the bottom row is all there is
    console.row_ = 1;
    return;
  }
  console.scroll_text_area();
  console.row_ = console.text_rows();
}

void write_byte(Console& console, std::uint8_t byte) {
  switch (byte) {
    case bell:
      ring_bell(console);
      return;
    case tab:
      do console.put_glyph(' ');
      while (!console.pending_ && (console.column_ - 1) % 8 != 0);
      return;
    case line_feed:
    case carriage_return:
      line_break(console);
      return;
    case home:
      console.row_ = 1;
      console.column_ = 1;
      console.pending_ = false;
      return;
    case form_feed:
      clear(console);
      return;
    case cursor_right:
    case cursor_left:
    case cursor_up:
    case cursor_down:
      console.move_within_text_area(byte);
      return;
    default:
      console.put_glyph(byte);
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
  console.pending_ = true;
}

void show_cursor(Console& console, CursorShape shape) {
  console.cursor_visible_ = true;
  console.cursor_shape_ = shape;
}

void hide_cursor(Console& console) { console.cursor_visible_ = false; }

void ring_bell(Console& console) { ++console.bells_; }

int DotPicture::rows() const { return static_cast<int>(cells.size() / Console::columns); }

void show_picture(Console& console, DotPicture picture) {
  const int last = picture.first_row + picture.rows() - 1;
  if (picture.first_row < 1 || picture.rows() < 1 || last > console.text_rows() ||
      picture.cells.size() % Console::columns != 0)
    raise_fault(fault_text::illegal_function_call);
  console.picture_ = std::move(picture);
}

void drop_picture(Console& console) { console.picture_ = DotPicture{}; }

}  // namespace vosklar
