#include "entry/setpoint_rows.hpp"

#include <array>
#include <string_view>

#include "console/console.hpp"
#include "console/picture.hpp"
#include "console/screen_layout.hpp"

namespace vosklar {

namespace {

// The filament setpoint is shown as "##.#", the other three as "###.#".
constexpr std::array<std::string_view, 4> value_pictures{picture::volts, picture::volts,
                                                         picture::volts, picture::filament};

}  // namespace

int setpoint_column(Supply supply) {
  return screen::field_columns[static_cast<std::size_t>(supply)];
}

void show_setpoints(Console& console, const Setpoints& setpoints) {
  const ConverterCodes codes = converter_codes(setpoints);
  const CodeTexts texts = code_texts(codes);
  for (Supply supply : all_supplies) {
    move_to(console, screen::row::setpoint_values, setpoint_column(supply));
    write_line(console, format_picture(value_pictures[static_cast<std::size_t>(supply)],
                                       setpoint(setpoints, supply).value));
  }
  for (Supply supply : all_supplies) {
    move_to(console, screen::row::setpoint_codes, setpoint_column(supply));
    write_line(console, format_picture(picture::code, codes[static_cast<std::size_t>(supply)]));
  }
  for (Supply supply : all_supplies) {
    move_to(console, screen::row::setpoint_code_texts, setpoint_column(supply));
    write_line(console, texts[static_cast<std::size_t>(supply)]);
  }
}

}  // namespace vosklar
