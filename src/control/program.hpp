#pragma once
#include <string>

#include "console/console.hpp"
#include "control/fault.hpp"
#include "control/io.hpp"
#include "link/command.hpp"
#include "link/serial_channel.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

struct MeasurementLog;

// Everything the program holds for the whole run, owned by the main cycle.
struct Program {
  Program(Io& io_, Console& console_, SerialChannel& channel_)
      : io(io_), console(console_), channel(channel_) {}
  Io& io;
  Console& console;
  SerialChannel& channel;
  Setpoints setpoints = built_in_setpoints();
  CodeTexts code_texts{};
  bool quit = false;
  MeasurementLog* log = nullptr;  // --log: one line for every measurement decoded
  SentFrame last_frame;           // what the measurement that comes back was made at
};

// The channel opened, but there is no terminal to draw the console on (the keyboard or the
// screen is redirected). Only a fault at open can be reported that way.
struct NoTerminal {};

// Start-up, the main cycle and shutdown; every fault ends here through the report.
// Returns the exit status: 0 after F11, 1 after a fault, 130 after Ctrl+C in an entry.
// A terminating signal leaves as Signalled, for the caller to give the terminal back;
// NoTerminal leaves with the channel still open.
int run(Program& program);

// One pass of the main cycle; false when the pass found nothing to do.
bool main_pass(Program& program);
void main_cycle(Program& program);

// Waits for a key, keeping the receive side of the channel drained meanwhile.
KeyCode wait_for_key(Program& program);
// Waits until a received byte is waiting (true) or a key was pressed (false; the key is dropped).
bool wait_for_byte_or_key(Program& program);

// The report of a fault or of a break, the channel closed and the key wait; the exit status.
int report_fault(Program& program, const Fault& fault);
int report_break(Program& program);

namespace exit_status {
inline constexpr int normal = 0;
inline constexpr int fault = 1;
inline constexpr int usage = 2;
inline constexpr int log_lost = 3;  // a normal end, but measurements shown are not in the log
inline constexpr int break_out = 130;
inline constexpr int signal_base = 128;
}  // namespace exit_status

}  // namespace vosklar
