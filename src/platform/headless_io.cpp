#include "platform/headless_io.hpp"

#include <unistd.h>

namespace vosklar {

namespace {

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;  // nobody reads the progress any more: the sweep goes on regardless
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

HeadlessIo::HeadlessIo() : progress_on_terminal_(::isatty(STDERR_FILENO) == 1) {}

void HeadlessIo::set_status(std::string_view text) {
  if (text == status_) return;
  status_ = text;
  if (text.empty()) return;
  if (progress_on_terminal_) {
    // Back to the line's start and clear it: a countdown does not scroll the terminal away.
    write_fd(STDERR_FILENO, "\r\x1b[K" + std::string(text));
    line_open_ = true;
  } else {
    write_fd(STDERR_FILENO, std::string(text) + "\n");
  }
}

void HeadlessIo::give_back() {
  if (line_open_) write_fd(STDERR_FILENO, "\n");
  line_open_ = false;
  quiet_.give_back();
}

void HeadlessIo::write_plain(std::string_view text) {
  if (line_open_) write_fd(STDERR_FILENO, "\n");
  line_open_ = false;
  write_fd(STDOUT_FILENO, text);
}

}  // namespace vosklar
