#include "link/command.hpp"

#include <string>

#include "console/console.hpp"
#include "console/screen_layout.hpp"
#include "link/serial_channel.hpp"
#include "link/session.hpp"

namespace vosklar {

namespace {

constexpr std::string_view interrupted_text = "TRANSMISSION INTERRUPTED";

}  // namespace

CommandCode command_code_for(KeyCode key) {
  const int number = key - (key::f5 - 1);
  return {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
}

SentFrame sent_frame(const CommandCode& command, const Setpoints& setpoints, long point) {
  SentFrame frame;
  frame.command = command;
  frame.point = point;
  for (Supply supply : all_supplies)
    frame.volts[static_cast<std::size_t>(supply)] = setpoint(setpoints, supply).value;
  frame.codes = converter_codes(setpoints);
  return frame;
}

CommandFrame make_frame(std::string_view code, const CodeTexts& code_texts) {
  CommandFrame frame(code);
  for (const std::string& text : code_texts) frame += text;
  return frame;
}

void pause_after_char(Session& session) {
  show_now(session);
  session.io.sleep_ms(pause_after_char_ms);
}

bool send_command(Session& session, std::string_view code, const CodeTexts& code_texts,
                  std::int64_t deadline_ms, bool echo_must_match) {
  Console& console = session.console;
  const CommandFrame frame = make_frame(code, code_texts);

  move_to(console, screen::row::sent, screen::line_first_column);
  write_line(console, std::string(screen::sent_blanks, ' '));
  move_to(console, screen::row::echo, screen::line_first_column);
  write_line(console, std::string(screen::echo_blanks, ' '));

  for (std::size_t i = 1; i <= frame.size(); ++i) {
    const auto character = static_cast<std::uint8_t>(frame[i - 1]);
    const int column = screen::line_first_column + static_cast<int>(i);
    const std::string which =
        "character " + std::to_string(i) + " of " + std::to_string(frame.size());
    // A port that has gone away (with --reconnect) takes no character: the frame is cut there.
    const bool sent = write_byte(session.channel, character, which);
    if (sent) {
      move_to(console, screen::row::sent, column);
      write_byte(console, character);
    }
    // Exactly one byte is taken per character sent.
    bool echoed =
        sent && wait_for_byte_or_key(session, "the echo of " + which, deadline_ms, picture_lag_ms);
    if (echoed) {
      const std::uint8_t echo = read_byte(session.channel);
      move_to(console, screen::row::echo, column);
      write_byte(console, echo);
      echoed = echo == character || !echo_must_match;
    }
    if (!echoed) {
      set_colours(console, colour::red, colour::white);
      move_to(console, screen::row::sent, screen::interrupted_column);
      write_line(console, interrupted_text);
      set_colours(console, colour::yellow, colour::blue);
    }
    pause_after_char(session);
    if (!echoed) return false;
  }
  return true;
}

void send_reset(SerialChannel& channel) { write_byte(channel, reset_byte, "the reset"); }

}  // namespace vosklar
