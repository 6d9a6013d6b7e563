#include "platform/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/line_rescue.hpp"

namespace vosklar {

namespace {

// What the handlers need, kept where a handler can reach it without locks or allocation.
struct HandlerState {
  int wake_write = -1;  // the self-pipe that cuts a wait short
  volatile std::sig_atomic_t terminating = 0;
  volatile std::sig_atomic_t resized = 0;
  volatile std::sig_atomic_t stop_asked = 0;  // SIGTSTP: give the terminal back, then stop
  volatile std::sig_atomic_t continued = 0;   // SIGCONT: the terminal may show anything now
  volatile std::sig_atomic_t armed = 0;       // the fields below describe a taken-over terminal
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
std::array<SavedAction, terminating_signals.size() + crash_signals.size() + 4> saved_actions;
std::terminate_handler previous_terminate = nullptr;

// Cuts a wait short from a signal handler, errno kept as the interrupted code left it.
void poke_self_pipe() {
  if (state.wake_write < 0) return;
  const int saved_errno = errno;
  const char byte = 's';
  [[maybe_unused]] const ssize_t ignored = ::write(state.wake_write, &byte, 1);
  errno = saved_errno;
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
  if (state.terminating == 0) state.terminating = signal_number;
  poke_self_pipe();
}

extern "C" void on_resize(int) {
  state.resized = 1;
  poke_self_pipe();
}

extern "C" void on_stop(int) {
  state.stop_asked = 1;
  poke_self_pipe();
}

extern "C" void on_continue(int) {
  state.continued = 1;
  poke_self_pipe();
}

extern "C" void on_crash(int signal_number) {
  restore_terminal_now();
  give_lines_back_now();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void on_terminate() {
  restore_terminal_now();
  give_lines_back_now();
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
  install(slot++, SIGTSTP, on_stop);
  install(slot++, SIGCONT, on_continue);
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

constexpr std::array<int, 3> tester_end_signals = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t tester_ending = 0;

extern "C" void on_tester_end(int signal_number) { tester_ending = signal_number; }

extern "C" void on_call_interrupt(int) {}

}  // namespace

SignalRoom::SignalRoom() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

SignalRoom::~SignalRoom() {
  give_back();
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void SignalRoom::take_over() {
  if (taken_over_) return;
  taken_over_ = true;
  state.wake_write = wake_write_;
  state.terminating = 0;
  state.resized = 0;
  state.stop_asked = 0;
  state.continued = 0;
  install_handlers();
}

void SignalRoom::give_back() {
  if (!taken_over_) return;
  taken_over_ = false;
  disarm_terminal();
  remove_handlers();
  state.have_termios = false;
  state.wake_write = -1;
}

void SignalRoom::drain_wake() const {
  if (wake_read_ < 0) return;
  std::array<char, 64> drain;
  while (::read(wake_read_, drain.data(), drain.size()) > 0) {
  }
}

bool SignalRoom::terminating() const { return taken_over_ && state.terminating != 0; }

int SignalRoom::take_terminating() {
  if (!taken_over_ || state.terminating == 0) return 0;
  const int signal_number = state.terminating;
  state.terminating = 0;
  return signal_number;
}

bool SignalRoom::take_resized() {
  if (state.resized == 0) return false;
  state.resized = 0;
  return true;
}

bool SignalRoom::take_stop() {
  if (!taken_over_ || state.stop_asked == 0) return false;
  state.stop_asked = 0;
  return true;
}

bool SignalRoom::take_continued() {
  if (!taken_over_ || state.continued == 0) return false;
  state.continued = 0;
  return true;
}

void SignalRoom::arm_terminal(int termios_fd, const termios* saved, int output_fd,
                              std::string_view restore) {
  state.termios_fd = termios_fd;
  state.have_termios = saved != nullptr;
  if (saved != nullptr) state.saved = *saved;
  state.output_fd = output_fd;
  state.restore_length = std::min(restore.size(), state.restore.size());
  std::memcpy(state.restore.data(), restore.data(), state.restore_length);
  state.armed = 1;
}

void SignalRoom::disarm_terminal() { state.armed = 0; }

void SignalRoom::stop_now() {
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &stop, &ours);
  ::raise(SIGTSTP);  // stopped here; a process group without a shell to continue it goes on
  ::sigaction(SIGTSTP, &ours, nullptr);
}

void catch_tester_signals() {
  sigset_t ends;
  sigemptyset(&ends);
  for (const int n : tester_end_signals) sigaddset(&ends, n);
  ::sigprocmask(SIG_BLOCK, &ends, nullptr);
  struct sigaction action {};
  action.sa_handler = on_tester_end;
  sigemptyset(&action.sa_mask);
  for (const int n : tester_end_signals) ::sigaction(n, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int tester_end_signal() { return tester_ending; }

const sigset_t& tester_wait_mask() {
  static const sigset_t none = [] {
    sigset_t set;
    sigemptyset(&set);
    return set;
  }();
  return none;
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

void ignore_background_output() { ::signal(SIGTTOU, SIG_IGN); }

// Without SA_RESTART, so that the blocked call returns with EINTR instead of waiting on.
int call_interrupt_signal() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = on_call_interrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGRTMIN, &action, nullptr);
  });
  return SIGRTMIN;
}

}  // namespace vosklar
