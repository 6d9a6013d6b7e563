// Any bytes written to the console in any order of its operations, drawn by the renderer for
// any terminal: the console's cursor never leaves the screen, and the renderer's bytes, played
// on a model terminal, hold nothing but its own escape sequences, the bells rung and the UTF-8
// of code page 437 glyphs; they leave the terminal showing exactly the console's cells and
// cursor, and a second frame with nothing changed is empty.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/screen_layout.hpp"
#include "base/fault.hpp"
#include "platform/cp437.hpp"
#include "platform/renderer.hpp"
#include "property.hpp"

namespace {

using namespace vosklar;
using vosklar::fuzz::require;

// PC colour of an ANSI colour number 0-7: bits 0 and 2 swapped, the same both ways.
constexpr std::array<int, 8> pc_of_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::array<std::array<int, 3>, 16> vga = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

bool is_glyph(char32_t code_point) {
  for (int code = 0; code < 256; ++code)
    if (cp437_to_unicode(static_cast<std::uint8_t>(code)) == code_point) return true;
  return false;
}

struct TermCell {
  char32_t ch = 0;  // 0: nothing drawn here yet
  int fg = -1;      // PC colours; -1 the terminal's default
  int bg = -1;
  bool operator==(const TermCell&) const = default;
};

// A terminal that understands exactly what the renderer may send, and traps on anything else.
struct ModelTerminal {
  ModelTerminal(int rows_, int columns_, const RenderOptions& options_)
      : rows(rows_), columns(columns_), options(options_),
        cells(static_cast<std::size_t>(rows_ * columns_)) {}

  int rows, columns;
  RenderOptions options;
  std::vector<TermCell> cells;
  int row = 0, column = 0;  // 0: where the cursor stands is not known
  bool wrap_pending = false;
  int fg = -1, bg = -1;
  int visible = -1;
  int shape = -1;
  unsigned bells = 0;

  TermCell& at(int r, int c) { return cells[static_cast<std::size_t>((r - 1) * columns + c - 1)]; }

  void play(std::string_view out) {
    std::size_t i = 0;
    while (i < out.size()) {
      const auto byte = static_cast<unsigned char>(out[i]);
      if (byte == 0x1B) {
        i = escape(out, i + 1);
      } else if (byte == '\a') {
        ++bells;
        ++i;
      } else {
        require(byte >= 0x20 && byte != 0x7F, "no control byte reaches the terminal");
        i = glyph(out, i);
      }
    }
  }

  std::size_t glyph(std::string_view out, std::size_t i) {
    const auto lead = static_cast<unsigned char>(out[i]);
    std::size_t length = 1;
    char32_t code_point = lead;
    if (lead >= 0x80) {
      require(lead >= 0xC2 && lead <= 0xF4, "every byte above ASCII is well-formed UTF-8");
      length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      require(i + length <= out.size(), "no UTF-8 character is cut off");
      code_point = lead & (0xFFu >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(out[i + k]);
        require((next & 0xC0) == 0x80, "every byte above ASCII is well-formed UTF-8");
        code_point = (code_point << 6) | (next & 0x3Fu);
      }
    }
    require(is_glyph(code_point), "every character is a code page 437 glyph");
    require(row >= 1 && column >= 1, "a glyph goes where the renderer knows the cursor stands");
    require(!wrap_pending, "the renderer never leans on the terminal's line wrap");
    require(column <= columns, "no glyph falls beyond the 80 columns");
    at(row, column) = {code_point, fg, bg};
    if (column == options.columns)
      wrap_pending = true;
    else
      ++column;
    return i + length;
  }

  static std::vector<int> numbers(std::string_view text) {
    std::vector<int> values;
    if (text.empty()) return values;
    int value = 0;
    for (const char c : text) {
      if (c == ';') {
        values.push_back(value);
        value = 0;
      } else {
        require(value < 100000, "a parameter is a small number");
        value = value * 10 + (c - '0');
      }
    }
    values.push_back(value);
    return values;
  }

  std::size_t escape(std::string_view out, std::size_t i) {
    require(i < out.size() && out[i] == '[', "every ESC starts a control sequence");
    ++i;
    const bool private_mode = i < out.size() && out[i] == '?';
    if (private_mode) ++i;
    const std::size_t start = i;
    while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';')) ++i;
    const std::vector<int> p = numbers(out.substr(start, i - start));
    const bool space = i < out.size() && out[i] == ' ';
    if (space) ++i;
    require(i < out.size(), "no control sequence is cut off");
    const char final = out[i];
    require(!space || (final == 'q' && !private_mode), "only the cursor shape has an intermediate");
    if (private_mode)
      private_sequence(final, p);
    else
      plain_sequence(final, p);
    return i + 1;
  }

  void private_sequence(char final, const std::vector<int>& p) {
    require(p.size() == 1, "a private sequence has one parameter");
    if (final == 'l' || final == 'h') {
      require(p[0] == 25, "the only mode the renderer sets is the cursor's visibility");
      visible = final == 'h' ? 1 : 0;
    } else {
      require(final == 'c', "every private sequence is one the renderer makes");
      require(options.cursor_shapes == CursorShapeControl::linux_console,
              "the Linux console's cursor shapes go only to it");
      require(p[0] == 2 || p[0] == 4, "the cursor is an underline or a half block");
      shape = static_cast<int>(p[0] == 2 ? CursorShape::underline : CursorShape::half_block);
    }
  }

  void plain_sequence(char final, const std::vector<int>& p) {
    switch (final) {
      case 'H': {
        require(p.size() <= 2, "a cursor move has a row and a column");
        const int r = p.empty() ? 1 : p[0];
        const int c = p.size() < 2 ? 1 : p[1];
        require(r >= 1 && r <= rows && c >= 1 && c <= std::min(columns, Console::columns),
                "the renderer's cursor stays on the screen");
        row = r;
        column = c;
        wrap_pending = false;
        return;
      }
      case 'J':
        require(p.size() == 1 && p[0] == 2, "the only erase is of the whole screen");
        std::fill(cells.begin(), cells.end(), TermCell{U' ', fg, bg});
        return;
      case 'm':
        select_graphic_rendition(p);
        return;
      case 'q':
        require(options.cursor_shapes == CursorShapeControl::decscusr,
                "DECSCUSR goes only to terminals that have it");
        require(p.size() == 1 && (p[0] == 2 || p[0] == 4), "the cursor is steady, of two shapes");
        shape = static_cast<int>(p[0] == 4 ? CursorShape::underline : CursorShape::half_block);
        return;
      default:
        require(false, "every control sequence is one the renderer makes");
    }
  }

  void select_graphic_rendition(const std::vector<int>& p) {
    require(!p.empty(), "a colour change names its colours");
    for (std::size_t k = 0; k < p.size(); ++k) {
      const int n = p[k];
      if (n == 0) {
        fg = bg = -1;
      } else if (n == 38 || n == 48) {
        require(options.truecolor, "24-bit colour goes only to terminals that have it");
        require(k + 4 < p.size() && p[k + 1] == 2, "a 24-bit colour has three components");
        const std::array<int, 3> rgb = {p[k + 2], p[k + 3], p[k + 4]};
        const auto found = std::find(vga.begin(), vga.end(), rgb);
        require(found != vga.end(), "every 24-bit colour is one of the VGA palette");
        (n == 38 ? fg : bg) = static_cast<int>(found - vga.begin());
        k += 4;
      } else {
        require(!options.truecolor, "a 24-bit terminal gets the exact colours");
        if (n >= 30 && n <= 37) fg = pc_of_ansi[static_cast<std::size_t>(n - 30)];
        else if (n >= 90 && n <= 97) fg = 8 + pc_of_ansi[static_cast<std::size_t>(n - 90)];
        else if (n >= 40 && n <= 47) bg = pc_of_ansi[static_cast<std::size_t>(n - 40)];
        else if (n >= 100 && n <= 107) bg = 8 + pc_of_ansi[static_cast<std::size_t>(n - 100)];
        else require(false, "every colour is one of the 16");
      }
    }
  }
};

// Reads the input as the console's operations and their arguments; past the end, zeros.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  int byte() { return at < size ? data[at++] : 0; }
  std::string_view text() {
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(byte() % 96),
                                                     size - std::min(at, size));
    const std::string_view taken(reinterpret_cast<const char*>(data + at), length);
    at += length;
    return taken;
  }
};

struct Run {
  Console console;
  RenderOptions options;
  RenderCache cache;
  ModelTerminal terminal;

  int shown_rows() const { return std::min(console.rows, terminal.rows); }
  int shown_columns() const { return std::min(Console::columns, options.columns); }

  void frame() {
    const unsigned bells_before = cache.bells;
    const unsigned terminal_bells = terminal.bells;
    const std::string out = render(cache, console, options);
    terminal.play(out);
    if (!console.cleared) {
      require(out.empty(), "nothing is drawn before the program takes the screen");
      return;
    }
    require(terminal.bells - terminal_bells == std::min(console.bells - bells_before, 8u),
            "the bells rung since the last frame sound, at most eight");
    for (int r = 1; r <= shown_rows(); ++r)
      for (int c = 1; c <= shown_columns(); ++c) {
        const Cell& cell = cell_at(console, r, c);
        require(terminal.at(r, c) == TermCell{cp437_to_unicode(cell.ch), cell.fg, cell.bg},
                "the terminal shows the console's cells");
      }
    require(terminal.visible == (console.cursor_visible ? 1 : 0),
            "the cursor is shown exactly when the console shows it");
    if (console.cursor_visible) {
      require(terminal.row == std::clamp(console.row, 1, shown_rows()) &&
                  terminal.column == std::clamp(console.column, 1, shown_columns()) &&
                  !terminal.wrap_pending,
              "the terminal's cursor stands where the console's does");
      if (options.cursor_shapes != CursorShapeControl::none)
        require(terminal.shape == static_cast<int>(console.cursor_shape),
                "the cursor has the console's shape");
    }
    require(render(cache, console, options).empty(), "a frame with nothing changed is empty");
  }

  void move(int r, int c) {
    const Console before = console;
    try {
      move_to(console, r, c);
      require(r >= 1 && r <= console.rows && c >= 1 && c <= Console::columns,
              "only a place on the screen is taken");
    } catch (const Fault& fault) {
      require(fault.message == fault_text::illegal_function_call,
              "a place off the screen is Illegal function call");
      require(console.row == before.row && console.column == before.column,
              "a refused move leaves the cursor where it was");
    }
  }

  void step(Input& in) {
    switch (in.byte() % 12) {
      case 0: write(console, in.text()); break;
      case 1: write_byte(console, static_cast<std::uint8_t>(in.byte())); break;
      case 2: write_line(console, in.text()); break;
      case 3: line_break(console); break;
      case 4: {
        const int r = in.byte() % (console.rows + 4) - 2;
        move(r, in.byte() % 86 - 2);
        break;
      }
      case 5: {
        const auto foreground = static_cast<std::int8_t>(in.byte());
        set_colours(console, foreground, static_cast<std::int8_t>(in.byte()));
        break;
      }
      case 6: clear(console); break;
      case 7: console.cursor_visible = !console.cursor_visible; break;
      case 8:
        console.cursor_shape = console.cursor_shape == CursorShape::underline
                                   ? CursorShape::half_block
                                   : CursorShape::underline;
        break;
      case 9: frame(); break;
      case 10: forget(cache); break;
      default: draw_screen(console); break;
    }
    require(console.row >= 1 && console.row <= console.rows, "the cursor row is on the screen");
    require(console.column >= 1 && console.column <= Console::columns,
            "the cursor column is on the screen");
  }
};

RenderOptions options_of(Input& in) {
  RenderOptions options;
  const int flags = in.byte();
  options.truecolor = (flags & 1) != 0;
  constexpr std::array shapes = {CursorShapeControl::decscusr, CursorShapeControl::linux_console,
                                 CursorShapeControl::none, CursorShapeControl::decscusr};
  options.cursor_shapes = shapes[static_cast<std::size_t>((flags >> 1) & 3)];
  const int columns = in.byte();
  if ((flags & 8) != 0) options.columns = 1 + columns % 160;
  const int rows = in.byte();
  if ((flags & 16) != 0) options.rows = 1 + rows % 64;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  const int rows = 1 + in.byte() % 60;
  const RenderOptions options = options_of(in);
  const int terminal_rows = options.rows > 0 ? options.rows : rows;
  const int terminal_columns = std::min(Console::columns, options.columns);
  Run run{make_console(rows), options, RenderCache{},
          ModelTerminal(terminal_rows, terminal_columns, options)};
  while (in.more()) run.step(in);
  run.frame();
  return 0;
}
