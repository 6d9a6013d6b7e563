#include "platform/line_rescue.hpp"

#include <array>
#include <csignal>

namespace vosklar {

namespace {

struct KeptLine {
  volatile std::sig_atomic_t armed = 0;  // the fields below describe a port in use
  int fd = -1;
  termios found{};
};

std::array<KeptLine, 2> kept;

}  // namespace

void keep_line_settings(int fd, const termios& found) {
  for (KeptLine& line : kept) {
    if (line.armed) continue;
    line.fd = fd;
    line.found = found;
    line.armed = 1;  // last: a handler never sees half a record
    return;
  }
}

void forget_line_settings(int fd) {
  for (KeptLine& line : kept)
    if (line.armed && line.fd == fd) line.armed = 0;
}

void give_lines_back_now() {
  for (KeptLine& line : kept) {
    if (!line.armed) continue;
    line.armed = 0;
    ::tcsetattr(line.fd, TCSANOW, &line.found);
  }
}

}  // namespace vosklar
