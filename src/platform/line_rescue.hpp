#pragma once
#include <termios.h>

namespace vosklar {

// The line settings a serial port had before this program changed them, kept where a crash
// handler can reach them without locks or allocation: a crash (SIGSEGV, SIGABRT) gives the port
// back to whatever uses it next as a normal end does, not left at 2400 baud in raw mode.
// One program holds at most a couple of ports; a port beyond that is simply not kept.
void keep_line_settings(int fd, const termios& found);
// The port is given back by its own close: nothing to do for it after a crash any more.
void forget_line_settings(int fd);
// Async-signal-safe (tcsetattr is): every port kept gets its settings back, once.
void give_lines_back_now();

}  // namespace vosklar
