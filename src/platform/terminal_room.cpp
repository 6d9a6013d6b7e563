#include "platform/terminal_room.hpp"

#include "base/key_code.hpp"
#include "console/console.hpp"
#include "console/screen_layout.hpp"
#include "platform/terminal.hpp"

namespace vosklar {

namespace {

bool fits(const TerminalIo& terminal) {
  return terminal.rows() >= screen::needed_rows && terminal.columns() >= screen::needed_columns;
}

// The keys that end the program in the main cycle end the wait too; Ctrl+C as everywhere.
bool gives_up(KeyCode key) {
  return key == key::f11 || key == key::ctrl('Q') || key == key::ctrl_c;
}

}  // namespace

std::string room_notice(int rows, int columns) {
  const std::string found = rows > 0 && columns > 0
                                ? "This one has " + screen::size_text(rows, columns) + "."
                                : "This one does not tell its size.";
  return "The console needs a terminal of at least " + screen::size_text() + ".\r\n" + found +
         "\r\n"
         "Make the window bigger (drag its corner, or maximise it) and the console starts;\r\n"
         "F11, Ctrl+Q or Ctrl+C gives up. How to get 80 x 50: README, \"Terminal size\".\r\n";
}

bool wait_for_room(TerminalIo& terminal) {
  if (fits(terminal)) return true;
  terminal.write_plain(room_notice(terminal.rows(), terminal.columns()));
  // Nothing is drawn while the program waits here: the screen is still the user's. The
  // terminal forgets this console when the wait ends, however it ends.
  const Console nothing_drawn = make_console(screen::needed_rows);
  struct Forget {
    TerminalIo& terminal;
    ~Forget() { terminal.forget_console(); }
  } forget{terminal};
  int rows = terminal.rows();
  int columns = terminal.columns();
  for (;;) {
    for (KeyCode key = terminal.read_key(); key != key::none; key = terminal.read_key())
      if (gives_up(key)) return false;
    terminal.wait(nothing_drawn, nullptr, -1);
    terminal.learn_size();
    if (fits(terminal)) return true;
    if (terminal.rows() != rows || terminal.columns() != columns) {
      rows = terminal.rows();
      columns = terminal.columns();
      terminal.write_plain("Now " + screen::size_text(rows, columns) + ": still too small.\r\n");
    }
  }
}

}  // namespace vosklar
