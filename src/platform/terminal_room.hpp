#pragma once
#include <string>

namespace vosklar {

class TerminalIo;

// The plain lines that tell the user that a terminal of `rows` x `columns` (0: it does not
// tell) is too small and how to give the console room.
std::string room_notice(int rows, int columns);

// Before the screen is taken: while the terminal is smaller than the console needs, says so on
// plain lines and waits for it to be resized. True once it is big enough (its size learnt
// anew); false when the user gave up with F11, Ctrl+Q or Ctrl+C.
bool wait_for_room(TerminalIo& terminal);

}  // namespace vosklar
