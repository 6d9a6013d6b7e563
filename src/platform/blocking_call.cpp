#include "platform/blocking_call.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/signals.hpp"

namespace vosklar {

namespace {

// How often an interrupt is sent again: the first may land just before the call starts to wait.
constexpr int interrupt_repeat_ms = 1;

}  // namespace

BlockingCall::BlockingCall(std::function<int()> call) : call_(std::move(call)) {
  const int interrupt = call_interrupt_signal();  // its handler in place before the thread runs
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    // No way to wait on it: report the call as failed at once, and the caller falls back.
    result_ = -1;
    error_ = errno;
    finished_ = true;
    return;
  }
  ready_read_ = fds[0];
  ready_write_ = fds[1];
  thread_ = std::thread([this, interrupt] {
    // Signals meant for the program go to its own thread; this one takes only its interrupt.
    sigset_t only_interrupt;
    sigfillset(&only_interrupt);
    sigdelset(&only_interrupt, interrupt);
    ::pthread_sigmask(SIG_SETMASK, &only_interrupt, nullptr);
    if (!stopping_.load()) {
      result_ = call_();
      error_ = result_ < 0 ? errno : 0;
    } else {
      result_ = -1;
      error_ = EINTR;
    }
    finished_ = true;
    const char done = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(ready_write_, &done, 1);
  });
}

BlockingCall::~BlockingCall() {
  if (thread_.joinable()) {
    stopping_ = true;
    while (!finished_.load()) {
      ::pthread_kill(thread_.native_handle(), call_interrupt_signal());
      pollfd ready{ready_read_, POLLIN, 0};
      ::poll(&ready, 1, interrupt_repeat_ms);
    }
    thread_.join();
  }
  if (ready_read_ >= 0) ::close(ready_read_);
  if (ready_write_ >= 0) ::close(ready_write_);
}

}  // namespace vosklar
