#include "link/command.hpp"

#include <string>

#include "console/console.hpp"
#include "control/program.hpp"

namespace vosklar {

namespace {

namespace layout {
constexpr int sent_row = 17;
constexpr int echo_row = 18;
constexpr int first_column = 20;  // blanked from here; the labels end at column 16
constexpr int sent_blanks = 49;
constexpr int echo_blanks = 50;
constexpr int interrupted_column = 40;
}  // namespace layout

constexpr std::string_view interrupted_text = "TRANSMISSION INTERRUPTED";

}  // namespace

CommandCode command_code_for(KeyCode key) {
  const int number = key - (key::f5 - 1);
  return {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
}

CommandFrame make_frame(std::string_view code, const CodeTexts& code_texts) {
  CommandFrame frame(code);
  for (const std::string& text : code_texts) frame += text;
  return frame;
}

void pause_after_char(Program& program) {
  program.io.show(program.console);
  program.io.sleep_ms(pause_after_char_ms);
}

void send_command(Program& program, std::string_view code) {
  Console& console = program.console;
  const CommandFrame frame = make_frame(code, program.code_texts);
  program.last_frame.command = std::string(code);
  for (Supply supply : all_supplies) {
    const auto index = static_cast<std::size_t>(supply);
    program.last_frame.volts[index] = program.setpoints[index].value;
    program.last_frame.codes[index] = converter_code(supply, program.setpoints[index].value);
  }

  move_to(console, layout::sent_row, layout::first_column);
  write_line(console, std::string(layout::sent_blanks, ' '));
  move_to(console, layout::echo_row, layout::first_column);
  write_line(console, std::string(layout::echo_blanks, ' '));

  for (std::size_t i = 1; i <= frame.size(); ++i) {
    const auto character = static_cast<std::uint8_t>(frame[i - 1]);
    const int column = layout::first_column + static_cast<int>(i);
    write_byte(program.channel, character);
    move_to(console, layout::sent_row, column);
    write_byte(console, character);
    // Any byte counts as the echo; exactly one is taken per character sent.
    const bool echoed = wait_for_byte_or_key(program);
    if (echoed) {
      const std::uint8_t echo = read_byte(program.channel);
      move_to(console, layout::echo_row, column);
      write_byte(console, echo);
    } else {
      set_colours(console, colour::red, colour::white);
      move_to(console, layout::sent_row, layout::interrupted_column);
      write_line(console, interrupted_text);
      set_colours(console, colour::yellow, colour::blue);
    }
    pause_after_char(program);
    if (!echoed) return;
  }
}

void send_reset(Program& program) { write_byte(program.channel, reset_byte); }

}  // namespace vosklar
