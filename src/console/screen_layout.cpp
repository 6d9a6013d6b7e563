#include "console/screen_layout.hpp"

#include <array>
#include <string_view>

#include "console/console.hpp"

namespace vosklar {

namespace {

// One line of the fixed screen: written after five blanks when `indented`, then a line break.
struct FixedLine {
  bool indented;
  std::string_view text;
};

// Rows 1 to 37, top to bottom; the live fields of the other parts of the program land in the
// empty rows and after the labels. The texts are the instrument's own, misspellings included.
constexpr std::array<FixedLine, 37> fixed_screen{{
    {true, "**************************** Vosklar *****************************"},
    {false, ""},
    {true, "    Anode (V)       SCREEN (V)      GRID (V)        FILLAMENT (V) "},
    {true, "      F1               F2              F3                F4"},
    {false, ""},
    {false, ""},
    {false, ""},
    {false, "Dec:"},
    {false, "HEX:"},
    {false, ""},
    {false, "     F5 = fillaments on <1>          F9    = measure voltages <5>"},
    {false, "     F6 = pulse measurement <2>      F10   = all off <6>"},
    {false, "     F7 = high voltage on <3>        F11   = stop this program"},
    {false, "     F8 = high voltage off <4>       <esc> = reset tester"},
    {false, ""},
    {false, ""},
    {false, "Characters send:"},
    {false, "Charecters echo:"},
    {false, ""},
    {false, "String Received:"},
    {false, ""},
    {false, "Status Received:"},
    {false, ""},
    {true, "   Anode_1 (V)     Anode_2 (V)     Screen_1 (V)     Screen_2 (V)"},
    {false, ""},
    {false, ""},
    {false, ""},
    {false, "Dec:"},
    {false, "HEX:"},
    {false, ""},
    {true, "     Screen        Cathode 1X      Cathode 5X         Negative"},
    {true, "   Current (mA)    Current(mA)     Current (mA)      Supply (V)"},
    {false, ""},
    {false, ""},
    {false, ""},
    {false, "Dec:"},
    {false, "HEX:"},
}};

}  // namespace

std::string screen::size_text(int rows, int columns) {
  return std::to_string(columns) + " columns and " + std::to_string(rows) + " rows";
}

void draw_screen(Console& console) {
  for (const FixedLine& line : fixed_screen) {
    if (line.indented) write(console, "     ");
    write_line(console, line.text);
  }
}

}  // namespace vosklar
