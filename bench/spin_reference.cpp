// The reference for the idle processor time: a main cycle as the instrument ran it, without a
// pause. Each pass redraws rows 6, 8 and 9 into a console model and looks for a key with a
// read that never waits. It says "ready" once and runs until it is signalled or its terminal
// goes away.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "console/console.hpp"
#include "console/screen_layout.hpp"
#include "entry/setpoint_rows.hpp"

int main() {
  using namespace vosklar;
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  Console console = make_console(50);
  set_colours(console, colour::yellow, colour::blue);
  clear(console);
  draw_screen(console);
  const Setpoints setpoints = built_in_setpoints();

  constexpr std::string_view ready = "ready\r\n";
  if (::write(1, ready.data(), ready.size()) < 0) return 1;
  for (;;) {
    show_setpoints(console, setpoints);
    char key;
    const ssize_t n = ::read(0, &key, 1);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 0;
  }
}
