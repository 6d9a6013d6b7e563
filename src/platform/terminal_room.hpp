#pragma once
#include <string>

namespace vosklar {

class TerminalIo;

// The room the console needs: 80 columns, and rows for the fixed text down to row 37, the line
// break after it on row 38 and the last row, which is never part of the layout.
inline constexpr int needed_columns = 80;
inline constexpr int needed_rows = 39;

// The plain lines that tell the user that a terminal of `rows` x `columns` (0: it does not
// tell) is too small and how to give the console room.
std::string room_notice(int rows, int columns);

// Before the screen is taken: while the terminal is smaller than the console needs, says so on
// plain lines and waits for it to be resized. True once it is big enough (its size learnt
// anew); false when the user gave up with F11, Ctrl+Q or Ctrl+C.
bool wait_for_room(TerminalIo& terminal);

}  // namespace vosklar
