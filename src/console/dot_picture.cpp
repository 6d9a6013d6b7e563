#include "console/dot_picture.hpp"

#include <array>
#include <cstdlib>

namespace vosklar {

namespace {

// The bit of each dot of a cell, by its place: [x within the cell][y within the cell].
constexpr std::array<std::array<std::uint8_t, 4>, 2> dot_bits{{
    {0x01, 0x02, 0x04, 0x40},
    {0x08, 0x10, 0x20, 0x80},
}};

}  // namespace

DotPicture blank_picture(int first_row, int rows) {
  DotPicture picture;
  picture.first_row = first_row;
  picture.cells.assign(static_cast<std::size_t>(rows) * Console::columns, DotCell{});
  return picture;
}

int dots_down(const DotPicture& picture) { return picture.rows() * dots_per_cell_row; }

DotCell& dot_cell(DotPicture& picture, int row, int column) {
  return picture.cells[static_cast<std::size_t>((row - 1) * Console::columns + column - 1)];
}

void set_dot(DotPicture& picture, int x, int y, std::uint8_t fg) {
  if (x < 0 || y < 0 || x >= dots_across || y >= dots_down(picture)) return;
  DotCell& cell = dot_cell(picture, y / dots_per_cell_row + 1, x / 2 + 1);
  cell.dots |= dot_bits[static_cast<std::size_t>(x % 2)][static_cast<std::size_t>(y % 4)];
  cell.fg = fg;
}

// Bresenham's line: every dot on the way, none twice.
void draw_dot_line(DotPicture& picture, int x0, int y0, int x1, int y1, std::uint8_t fg) {
  const int dx = std::abs(x1 - x0);
  const int dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1;
  const int sy = y0 < y1 ? 1 : -1;
  int error = dx + dy;
  for (;;) {
    set_dot(picture, x0, y0, fg);
    if (x0 == x1 && y0 == y1) return;
    const int twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
}

void write_label(DotPicture& picture, int row, int column, std::string_view text) {
  if (row < 1 || row > picture.rows()) return;
  for (const char c : text) {
    if (column > Console::columns) return;
    if (column >= 1)
      dot_cell(picture, row, column) =
          DotCell{0, static_cast<std::uint8_t>(c >= ' ' && c < 127 ? c : '?'), colour::yellow,
                  colour::blue};
    ++column;
  }
}

}  // namespace vosklar
