#pragma once
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/serial_port.hpp"

namespace vosklar {

// The simulated tester's end of the line, as the vosklar-tester program holds it: the master
// of a pseudo-terminal it makes, or a real serial port for a null-modem cable. A system call
// that fails here is raised as std::system_error, naming what was asked.
struct TesterLine {
  int fd = -1;
  int slave_fd = -1;
  std::string slave_path;  // the pseudo-terminal's, for the console to open
  bool real_port = false;
  bool has_modem_lines = false;
  termios found{};  // a real port's settings before the tester took it, given back at the end
};

// A pseudo-terminal in raw mode, its slave not held: with nobody on it the master hangs up,
// which is how a console that has closed the path (its F11) is seen.
TesterLine open_tester_pseudo_terminal();
// The serial port at `path` at the tester's line settings, its RTS raised (the console's CTS
// over a null-modem cable), and its DTR (the console's DSR) when `raise_dtr`.
TesterLine open_tester_port(const std::string& path, bool raise_dtr);
// Flushes what is unsent, drops DTR and RTS and gives a real port its settings back.
void close_tester_line(TesterLine& line);

// The microseconds since the program first asked, on the monotonic clock.
std::int64_t line_clock_us();

// Drops RTS: the console's CTS.
void drop_rts(const TesterLine& line);
// What the port's modem-status inputs read: our CTS, and our DSR, which is the console's DTR.
// Only on a line that has modem lines.
ModemLines read_modem_lines(const TesterLine& line);
// A break on a real port before a byte, for a byte the tester damages on the line.
void send_line_break(const TesterLine& line);
// One byte handed to the line; false when it would not take it yet.
bool write_line_byte(const TesterLine& line, std::uint8_t byte);

// What a read of the line brought: bytes, nothing yet, or the line gone.
struct LineRead {
  std::size_t count = 0;
  bool gone = false;
};
LineRead read_line_bytes(const TesterLine& line, std::uint8_t* room, std::size_t size);

// hung_up: a pseudo-terminal nobody has open (yet, or any more); the wait has then slept a
// moment, so that looking again does not spin.
enum class LineEvent { none, readable, gone, hung_up };
// Sleeps until the line has bytes (or room, when `want_room`), the clock reaches `wake_us`
// (none: no limit) or a signal blocked outside this wait comes.
LineEvent wait_for_tester_line(const TesterLine& line, bool want_room,
                               std::optional<std::int64_t> wake_us);

}  // namespace vosklar
