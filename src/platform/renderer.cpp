#include "platform/renderer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <type_traits>

#include "base/text.hpp"
#include "platform/cp437.hpp"

namespace vosklar {

namespace {

// PC colours 0-7 are ANSI colours with bits 0 and 2 swapped (PC 1 blue is ANSI 4 blue).
constexpr std::array<int, 8> ansi_of_pc = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r, g, b;
};
// The standard VGA text palette, so the screen looks the same whatever the user's theme.
constexpr std::array<Rgb, 16> vga_palette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// A burst of bells from the tester rings at most this often in one frame.
constexpr unsigned max_bells_per_frame = 8;

constexpr const char* csi = "\x1b[";

struct CursorShapeCodes {
  const char* underline;
  const char* half_block;
  const char* reset;
};
// Steady shapes: the underline for overwriting, a block for inserting. The Linux console draws
// a true lower half block.
constexpr CursorShapeCodes decscusr_codes = {"\x1b[4 q", "\x1b[2 q", "\x1b[0 q"};
constexpr CursorShapeCodes linux_codes = {"\x1b[?2c", "\x1b[?4c", "\x1b[?0c"};

const CursorShapeCodes* shape_codes(CursorShapeControl control) {
  switch (control) {
    case CursorShapeControl::decscusr:
      return &decscusr_codes;
    case CursorShapeControl::linux_console:
      return &linux_codes;
    case CursorShapeControl::none:
      return nullptr;
  }
  return nullptr;
}

void append_int(std::string& out, int value) { out += std::to_string(value); }

void append_colour(std::string& out, int colour, bool background, bool truecolor) {
  colour &= 15;
  if (truecolor) {
    const Rgb& rgb = vga_palette[static_cast<std::size_t>(colour)];
    out += background ? "48;2;" : "38;2;";
    append_int(out, rgb.r);
    out += ';';
    append_int(out, rgb.g);
    out += ';';
    append_int(out, rgb.b);
    return;
  }
  const int ansi = ansi_of_pc[static_cast<std::size_t>(colour & 7)];
  const int base = colour >= 8 ? (background ? 100 : 90) : (background ? 40 : 30);
  append_int(out, base + ansi);
}

void move_cursor(std::string& out, RenderCache& shown, int row, int column) {
  if (shown.cursor_row == row && shown.cursor_column == column) return;
  out += csi;
  append_int(out, row);
  if (column != 1) {
    out += ';';
    append_int(out, column);
  }
  out += 'H';
  shown.cursor_row = row;
  shown.cursor_column = column;
}

// Without colour the console's own yellow on blue is the terminal's plain text, and every other
// pair (the entry field, "TRANSMISSION INTERRUPTED") reverse video, so that it still stands out.
void set_look(std::string& out, RenderCache& shown, int fg, int bg) {
  const int reverse = fg == colour::yellow && bg == colour::blue ? 0 : 1;
  if (shown.reverse == reverse) return;
  out += reverse ? "\x1b[0;7m" : "\x1b[0m";
  shown.reverse = reverse;
}

void set_colours(std::string& out, RenderCache& shown, int fg, int bg,
                 const RenderOptions& options) {
  if (!options.colour) return set_look(out, shown, fg, bg);
  const bool truecolor = options.truecolor;
  const bool new_fg = shown.fg != fg;
  const bool new_bg = shown.bg != bg;
  if (!new_fg && !new_bg) return;
  out += csi;
  if (new_fg) append_colour(out, fg, false, truecolor);
  if (new_fg && new_bg) out += ';';
  if (new_bg) append_colour(out, bg, true, truecolor);
  out += 'm';
  shown.fg = fg;
  shown.bg = bg;
}

// Plain colours, cursor home, the whole terminal blank: the start of a full repaint, which also
// wipes whatever lies outside the 80 columns on a wider terminal.
void start_repaint(std::string& out, RenderCache& shown, const Console& now) {
  out += "\x1b[0m\x1b[H\x1b[2J";
  shown.known = true;
  shown.rows = now.rows();
  shown.cells = now.cells();
  shown.cursor_row = 1;
  shown.cursor_column = 1;
  shown.fg = -1;
  shown.bg = -1;
  shown.reverse = 0;
  shown.status_row = 0;
  shown.status.clear();
  shown.picture_row = 0;
  shown.picture.clear();
}

int visible_rows(int console_rows, const RenderOptions& options) {
  return options.rows > 0 ? std::min(console_rows, options.rows) : console_rows;
}

int visible_columns(const RenderOptions& options) {
  return std::min(Console::columns, options.columns);
}

// The cursor has moved on past the glyph just written in `column`.
void advance_cursor(RenderCache& shown, int column, const RenderOptions& options) {
  if (column == options.columns) {
    // The terminal's cursor now waits to wrap; only an explicit move tells where it is.
    shown.cursor_row = 0;
    shown.cursor_column = 0;
  } else {
    ++shown.cursor_column;
  }
}

// One row of `cells` (the console's, or the cache's own), each cell drawn unless the cache
// says the terminal shows it already; with `everything`, every cell.
void draw_row(std::string& out, RenderCache& shown, const std::vector<Cell>& cells, int row,
              const RenderOptions& options, bool everything) {
  // Most rows are as shown in most frames: one compare of the row's bytes passes them over.
  static_assert(sizeof(Cell) == 3 && std::has_unique_object_representations_v<Cell>);
  const auto first = static_cast<std::size_t>(row - 1) * Console::columns;
  if (!everything &&
      std::memcmp(&cells[first], &shown.cells[first], Console::columns * sizeof(Cell)) == 0)
    return;
  for (int column = 1; column <= visible_columns(options); ++column) {
    const std::size_t at = static_cast<std::size_t>((row - 1) * Console::columns + column - 1);
    const Cell cell = cells[at];
    if (!everything && shown.cells[at] == cell) continue;
    move_cursor(out, shown, row, column);
    set_colours(out, shown, cell.fg, cell.bg, options);
    out += cp437_glyph_utf8(cell.ch);
    shown.cells[at] = cell;
    advance_cursor(shown, column, options);
  }
}

// What the cache holds for a cell of the picture the terminal may not show (under the status
// line, or just placed): no picture's cell is ever drawn as the delete character.
constexpr DotCell unknown_dot_cell{0, 0x7F, 0, 0};

void append_dots(std::string& out, const DotCell& cell, const RenderOptions& options) {
  if (cell.ch != 0)
    out += cell.ch >= ' ' && cell.ch < 127 ? static_cast<char>(cell.ch) : '?';
  else if (cell.dots == 0)
    out += ' ';
  else if (options.braille)
    append_utf8(out, static_cast<char32_t>(0x2800 + cell.dots));
  else
    out += plain_dots(cell.dots);
}

// One row of the console's picture, each cell drawn unless the cache says the terminal shows
// it already. Without colours what stands on the console's blue is plain text, as the console's
// own yellow on blue is, and anything else (a mark) reverse video.
void draw_picture_row(std::string& out, RenderCache& shown, const DotPicture& picture, int row,
                      const RenderOptions& options, bool everything) {
  // Most frames of a sweep change no dot (an echo, a reply's character): one compare a row.
  static_assert(sizeof(DotCell) == 4 && std::has_unique_object_representations_v<DotCell>);
  const auto first = static_cast<std::size_t>(row - picture.first_row) * Console::columns;
  if (!everything && std::memcmp(&picture.cells[first], &shown.picture[first],
                                 Console::columns * sizeof(DotCell)) == 0)
    return;
  for (int column = 1; column <= visible_columns(options); ++column) {
    const std::size_t at = first + static_cast<std::size_t>(column - 1);
    const DotCell cell = picture.cells[at];
    if (!everything && shown.picture[at] == cell) continue;
    move_cursor(out, shown, row, column);
    const bool plain = !options.colour && cell.bg == colour::blue;
    set_colours(out, shown, plain ? colour::yellow : cell.fg, cell.bg, options);
    append_dots(out, cell, options);
    shown.picture[at] = cell;
    advance_cursor(shown, column, options);
  }
}

bool in_rows(int row, int first, int count) {
  return first > 0 && row >= first && row < first + count;
}

// The cells of the row under the status line are not drawn, only noted, so that the row can
// be shown again the moment the status line goes; the same under the picture, which is drawn
// in their place. A row that a status line or the picture has just left is drawn whole.
void draw_cells(std::string& out, RenderCache& shown, const Console& now,
                const RenderOptions& options, bool everything, int covered_row, int uncovered_row) {
  const DotPicture& picture = now.picture();
  const int old_first = shown.picture_row;
  const int old_rows = static_cast<int>(shown.picture.size() / Console::columns);
  const bool picture_moved =
      old_first != picture.first_row || shown.picture.size() != picture.cells.size();
  if (picture_moved) {
    shown.picture.assign(picture.cells.size(), unknown_dot_cell);
    shown.picture_row = picture.first_row;
  }
  for (int row = 1; row <= visible_rows(now.rows(), options); ++row) {
    const bool pictured = in_rows(row, picture.first_row, picture.rows());
    if (row == covered_row || pictured) {
      const auto first = static_cast<std::ptrdiff_t>(row - 1) * Console::columns;
      std::copy(now.cells().begin() + first, now.cells().begin() + first + Console::columns,
                shown.cells.begin() + first);
    }
    if (row == covered_row) {
      if (pictured) {
        const auto first = shown.picture.begin() +
                           static_cast<std::ptrdiff_t>(row - picture.first_row) * Console::columns;
        std::fill(first, first + Console::columns, unknown_dot_cell);
      }
      continue;
    }
    if (pictured) {
      draw_picture_row(out, shown, picture, row, options, everything);
      continue;
    }
    const bool left_by_picture = picture_moved && in_rows(row, old_first, old_rows);
    draw_row(out, shown, now.cells(), row, options,
             everything || row == uncovered_row || left_by_picture);
  }
}

void draw_status(std::string& out, RenderCache& shown, int row, std::string_view text,
                 const RenderOptions& options) {
  move_cursor(out, shown, row, 1);
  out += "\x1b[0m";
  shown.fg = -1;
  shown.bg = -1;
  shown.reverse = 0;
  const int width = visible_columns(options);
  int written = 0;
  for (const char c : shortened_at_word(text, static_cast<std::size_t>(width))) {
    out += c >= ' ' && c < 127 ? c : '?';
    ++written;
  }
  if (written < options.columns) {
    out += "\x1b[K";
    shown.cursor_column += written;
  } else {
    shown.cursor_row = 0;
    shown.cursor_column = 0;
  }
  shown.status_row = row;
  shown.status = std::string(text);
}

}  // namespace

char plain_dots(std::uint8_t dots) {
  constexpr std::uint8_t upper = 0x01 | 0x02 | 0x08 | 0x10;
  const bool top = (dots & upper) != 0;
  const bool bottom = (dots & ~upper & 0xFF) != 0;
  return top && bottom ? ':' : top ? '\'' : bottom ? '.' : ' ';
}

bool shows_braille(const char* term, const char* lc_all, const char* lc_ctype, const char* lang) {
  if (!can_address_cursor(term) || std::strncmp(term, "linux", 5) == 0) return false;
  const char* locale = nullptr;
  for (const char* setting : {lc_all, lc_ctype, lang})
    if (locale == nullptr && setting != nullptr && *setting != '\0') locale = setting;
  if (locale == nullptr) return false;  // the C locale: ASCII
  std::string lower;
  for (const char* c = locale; *c != '\0'; ++c)
    if (*c != '-') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return lower.find("utf8") != std::string::npos;
}

bool can_address_cursor(const char* term) {
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

RenderOptions render_options_for(const char* term, const char* colorterm, int rows, int columns,
                                 const char* no_color) {
  RenderOptions options;
  const auto is = [](const char* text, const char* expected) {
    return text != nullptr && std::strcmp(text, expected) == 0;
  };
  options.truecolor = is(colorterm, "truecolor") || is(colorterm, "24bit");
  options.colour = no_color == nullptr || *no_color == '\0';
  if (!can_address_cursor(term))
    options.cursor_shapes = CursorShapeControl::none;
  else if (std::strncmp(term, "linux", 5) == 0)
    options.cursor_shapes = CursorShapeControl::linux_console;
  if (columns > 0) options.columns = columns;
  if (rows > 0) options.rows = rows;
  return options;
}

void forget(RenderCache& cache) {
  const unsigned bells = cache.bells;
  cache = RenderCache{};
  cache.bells = bells;
}

std::string render(RenderCache& shown, const Console& now, const RenderOptions& options,
                   std::string_view status) {
  std::string out;
  if (!now.cleared()) {
    shown.bells = now.bells();
    return out;
  }

  if (!now.cursor_visible() && shown.cursor_visible != 0) {
    out += "\x1b[?25l";
    shown.cursor_visible = 0;
  }

  const bool everything = !shown.known || shown.rows != now.rows();
  if (everything) start_repaint(out, shown, now);
  const int status_row = status.empty() ? 0 : visible_rows(now.rows(), options);
  int uncovered_row = 0;
  if (shown.status_row != 0 && shown.status_row != status_row) {
    uncovered_row = shown.status_row;
    shown.status_row = 0;
    shown.status.clear();
  }
  draw_cells(out, shown, now, options, everything, status_row, uncovered_row);
  if (status_row != 0 && (shown.status_row != status_row || shown.status != status))
    draw_status(out, shown, status_row, status, options);

  if (now.bells() > shown.bells)
    out.append(std::min(now.bells() - shown.bells, max_bells_per_frame), '\a');
  shown.bells = now.bells();

  if (now.cursor_visible()) {
    move_cursor(out, shown, std::clamp(now.row(), 1, visible_rows(now.rows(), options)),
                std::clamp(now.column(), 1, visible_columns(options)));
    const int shape = static_cast<int>(now.cursor_shape());
    const CursorShapeCodes* codes = shape_codes(options.cursor_shapes);
    if (codes != nullptr && shown.cursor_shape != shape) {
      out += now.cursor_shape() == CursorShape::underline ? codes->underline : codes->half_block;
      shown.cursor_shape = shape;
    }
    if (shown.cursor_visible != 1) {
      out += "\x1b[?25h";
      shown.cursor_visible = 1;
    }
  }
  return out;
}

std::string drop_status(RenderCache& shown, const RenderOptions& options) {
  std::string out;
  if (shown.status_row == 0 || !shown.known) return out;
  const int row = shown.status_row;
  shown.status_row = 0;
  shown.status.clear();
  draw_row(out, shown, shown.cells, row, options, true);
  return out;
}

std::string drop_dots(RenderCache& shown, const RenderOptions& options) {
  std::string out;
  if (shown.picture_row == 0 || !shown.known) return out;
  const int first = shown.picture_row;
  const int rows = static_cast<int>(shown.picture.size() / Console::columns);
  shown.picture_row = 0;
  shown.picture.clear();
  for (int row = first; row < first + rows && row <= visible_rows(shown.rows, options); ++row)
    if (row != shown.status_row) draw_row(out, shown, shown.cells, row, options, true);
  return out;
}

int row_below_picture(const RenderCache& shown) {
  if (!shown.known) return 0;
  const int dotted_rows = static_cast<int>(shown.picture.size() / Console::columns);
  for (int row = shown.rows; row >= 1; --row) {
    // Over the rows of a sweep's family the terminal shows its dots, not the cells under them.
    if (in_rows(row, shown.picture_row, dotted_rows)) {
      const auto first = shown.picture.begin() +
                         static_cast<std::ptrdiff_t>(row - shown.picture_row) * Console::columns;
      if (std::any_of(first, first + Console::columns, [](const DotCell& cell) {
            return cell.dots != 0 || (cell.ch != 0 && cell.ch != ' ');
          }))
        return row + 1;
      continue;
    }
    const auto first =
        shown.cells.begin() + static_cast<std::ptrdiff_t>(row - 1) * Console::columns;
    if (std::any_of(first, first + Console::columns, [](const Cell& cell) {
          return cell.ch != ' ' && cell.ch != 0 && cell.ch != 255;
        }))
      return row + 1;
  }
  return 1;
}

std::string restore_sequence(const RenderOptions& options, int row) {
  std::string out = "\x1b[0m";
  if (row > 0) {
    RenderCache unknown;
    if (options.rows > 0 && row > options.rows) {
      move_cursor(out, unknown, options.rows, 1);
      out += "\r\n";
    } else {
      move_cursor(out, unknown, row, 1);
    }
  }
  if (const CursorShapeCodes* codes = shape_codes(options.cursor_shapes)) out += codes->reset;
  out += "\x1b[?25h";
  if (options.cursor_shapes != CursorShapeControl::linux_console) out += "\x1b[?1036l";
  return out;
}

std::string take_over_sequence(const RenderOptions& options) {
  if (options.cursor_shapes == CursorShapeControl::linux_console) return {};
  return "\x1b[?1036h";
}

}  // namespace vosklar
