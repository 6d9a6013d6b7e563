#include "platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "base/fault.hpp"
#include "base/serial_port.hpp"

namespace vosklar {

namespace {

// What the signal handlers need, kept where a handler can reach it without locks or
// allocation. Only one terminal is taken over at a time.
struct HandlerState {
  int wake_write = -1;  // the self-pipe that cuts a wait short
  volatile std::sig_atomic_t terminating = 0;
  volatile std::sig_atomic_t resized = 0;
  volatile std::sig_atomic_t armed = 0;  // the fields below describe a taken-over terminal
  int termios_fd = -1;
  bool have_termios = false;
  termios saved{};
  int output_fd = -1;
  std::array<char, 128> restore{};
  std::size_t restore_length = 0;
};
HandlerState state;

constexpr std::array<int, 4> terminating_signals = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr std::array<int, 5> crash_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};

struct SavedAction {
  int signal_number = 0;
  struct sigaction action {};
};
std::array<SavedAction, terminating_signals.size() + crash_signals.size() + 2> saved_actions;
std::terminate_handler previous_terminate = nullptr;

void poke_self_pipe() {
  if (state.wake_write >= 0) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t ignored = ::write(state.wake_write, &byte, 1);
  }
}

// Async-signal-safe: the saved line settings and the visible cursor back, nothing else.
void restore_terminal_now() {
  if (!state.armed) return;
  state.armed = 0;
  if (state.output_fd >= 0 && state.restore_length > 0) {
    [[maybe_unused]] const ssize_t ignored =
        ::write(state.output_fd, state.restore.data(), state.restore_length);
  }
  if (state.have_termios) ::tcsetattr(state.termios_fd, TCSANOW, &state.saved);
}

extern "C" void on_terminating_signal(int signal_number) {
  const int saved_errno = errno;
  if (state.terminating == 0) state.terminating = signal_number;
  poke_self_pipe();
  errno = saved_errno;
}

extern "C" void on_resize(int) {
  const int saved_errno = errno;
  state.resized = 1;
  poke_self_pipe();
  errno = saved_errno;
}

extern "C" void on_crash(int signal_number) {
  restore_terminal_now();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void on_terminate() {
  restore_terminal_now();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void install(std::size_t slot, int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  saved_actions[slot].signal_number = signal_number;
  ::sigaction(signal_number, &action, &saved_actions[slot].action);
}

void install_handlers() {
  std::size_t slot = 0;
  for (const int n : terminating_signals) install(slot++, n, on_terminating_signal);
  for (const int n : crash_signals) install(slot++, n, on_crash);
  install(slot++, SIGWINCH, on_resize);
  install(slot++, SIGPIPE, SIG_IGN);
  previous_terminate = std::set_terminate(on_terminate);
}

void remove_handlers() {
  for (SavedAction& saved : saved_actions) {
    if (saved.signal_number != 0) ::sigaction(saved.signal_number, &saved.action, nullptr);
    saved.signal_number = 0;
  }
  std::set_terminate(previous_terminate);
  previous_terminate = nullptr;
}

bool window_size(int fd, int& rows, int& columns) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

// The PC keyboard delivers every key as a byte: no line editing, no echo, no signal keys
// (Ctrl+C is character 3), no flow control (Ctrl+S is 19), Enter as 13.
termios raw_mode(termios mode) {
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  mode.c_cflag |= CS8;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// -1 is "no limit" in every timeout here.
template <typename Time>
Time earliest(Time a, Time b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

TerminalIo::TerminalIo(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {
  input_is_terminal_ = ::isatty(input_fd_) == 1;
  output_is_terminal_ = ::isatty(output_fd_) == 1;
  if (!window_size(output_fd_, rows_, columns_)) window_size(input_fd_, rows_, columns_);
  options_ = render_options_for(std::getenv("TERM"), std::getenv("COLORTERM"), rows_, columns_);

  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

TerminalIo::~TerminalIo() {
  give_back();
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void TerminalIo::take_over() {
  if (taken_over_) return;
  taken_over_ = true;

  state.wake_write = wake_write_;
  state.terminating = 0;
  state.resized = 0;
  state.termios_fd = input_fd_;
  state.have_termios = input_is_terminal_ && ::tcgetattr(input_fd_, &state.saved) == 0;
  state.output_fd = output_is_terminal_ ? output_fd_ : -1;
  const std::string restore = restore_sequence(options_);
  state.restore_length = std::min(restore.size(), state.restore.size());
  std::memcpy(state.restore.data(), restore.data(), state.restore_length);
  state.armed = 1;
  install_handlers();

  if (state.have_termios) {
    const termios raw = raw_mode(state.saved);
    ::tcsetattr(input_fd_, TCSANOW, &raw);
  }
  if (output_is_terminal_) write_all(take_over_sequence(options_));
}

void TerminalIo::give_back() {
  if (!taken_over_) return;
  taken_over_ = false;
  state.armed = 0;
  // The last picture is the console's own: a status line still up is taken down.
  if (output_is_terminal_) write_all(drop_status(shown_, options_));
  if (output_is_terminal_)
    write_all(shown_once_ ? restore_sequence(options_, last_row_, last_column_)
                          : restore_sequence(options_));
  if (state.have_termios) ::tcsetattr(state.termios_fd, TCSADRAIN, &state.saved);
  remove_handlers();
  state.have_termios = false;
  state.wake_write = -1;
}

void TerminalIo::take_input() {
  while (!input_gone_) {
    pollfd input{input_fd_, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) return;
    if ((input.revents & POLLIN) == 0) {
      if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) input_gone_ = true;
      return;
    }
    std::array<std::uint8_t, 256> bytes;
    const ssize_t n = ::read(input_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      decoder_.feed(bytes.data(), static_cast<std::size_t>(n), now_ms());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      input_gone_ = true;
    } else {
      return;
    }
  }
}

KeyCode TerminalIo::read_key() {
  take_input();
  if (input_gone_) {
    // No more bytes will come: a started sequence is decided at once, and a keyboard that
    // has gone for good ends the program like the hang-up of its terminal.
    if (decoder_.empty()) throw Signalled{SIGHUP};
    return decoder_.next(now_ms() + KeyDecoder::esc_wait);
  }
  return decoder_.next(now_ms());
}

void TerminalIo::flush_keys() {
  take_input();
  decoder_.clear();
}

void TerminalIo::show(const Console& console) {
  if (!output_is_terminal_) return;
  if (state.resized) {
    state.resized = 0;
    int rows = 0;
    int columns = 0;
    if (window_size(output_fd_, rows, columns)) {
      options_.rows = rows;
      options_.columns = columns;
    }
    forget(shown_);
  }
  const std::string bytes = render(shown_, console, options_, status_);
  if (console.cleared) {
    shown_once_ = true;
    last_row_ = console.row;
    last_column_ = console.column;
  }
  write_all(bytes);
}

void TerminalIo::wait(const Console& console, const SerialPort* port, int timeout_ms) {
  show(console);
  check_signals();
  take_input();
  if (input_gone_) return;
  // Microseconds, so that a simulated line is read the moment its byte is due.
  std::int64_t limit_us = timeout_ms < 0 ? -1 : std::int64_t{timeout_ms} * 1000;
  const int key_wait = decoder_.esc_wait_ms(now_ms());
  if (key_wait == 0) return;
  limit_us = earliest<std::int64_t>(limit_us, key_wait < 0 ? -1 : std::int64_t{key_wait} * 1000);
  if (port != nullptr) limit_us = earliest(limit_us, port->wake_in_us());

  std::array<pollfd, 3> fds{};
  nfds_t count = 0;
  fds[count++] = {input_fd_, POLLIN, 0};
  if (wake_read_ >= 0) fds[count++] = {wake_read_, POLLIN, 0};
  if (port != nullptr && port->poll_fd() >= 0) fds[count++] = {port->poll_fd(), POLLIN, 0};
  const timespec limit{static_cast<time_t>(limit_us / 1'000'000),
                       static_cast<long>(limit_us % 1'000'000) * 1000};
  ::ppoll(fds.data(), count, limit_us < 0 ? nullptr : &limit, nullptr);
  check_signals();
}

void TerminalIo::write_plain(std::string_view text) { write_all(text); }

std::int64_t TerminalIo::now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t TerminalIo::now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void TerminalIo::sleep_ms(int ms) {
  const std::int64_t deadline = now_ms() + ms;
  for (;;) {
    const std::int64_t left = deadline - now_ms();
    if (left <= 0) return;
    pollfd wake{wake_read_, POLLIN, 0};
    ::poll(&wake, wake_read_ >= 0 ? 1 : 0, static_cast<int>(left));
    check_signals();
  }
}

void TerminalIo::check_signals() {
  if (wake_read_ >= 0) {
    std::array<char, 64> drain;
    while (::read(wake_read_, drain.data(), drain.size()) > 0) {
    }
  }
  if (state.terminating != 0 && taken_over_) {
    const int signal_number = state.terminating;
    state.terminating = 0;
    throw Signalled{signal_number};
  }
}

void TerminalIo::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(output_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{output_fd_, POLLOUT, 0};
      ::poll(&out, 1, 1000);
    } else {
      // The terminal has gone (EIO) or the reader has (EPIPE): nobody is left to see it.
      return;
    }
  }
}

}  // namespace vosklar
