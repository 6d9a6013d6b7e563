#pragma once
#include <atomic>
#include <functional>
#include <thread>

namespace vosklar {

// One system call that may block for ever (TIOCMIWAIT has no timeout; tcdrain waits as long as
// the device takes), run on a helper thread so that the program's own thread keeps its
// deadline and its signals: it waits on `ready_fd` beside its other descriptors. A call still
// blocked when the object goes is interrupted by a signal aimed at its thread alone and joined.
class BlockingCall {
 public:
  // `call` returns what the system call returned; errno is taken right after it.
  explicit BlockingCall(std::function<int()> call);
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  // Readable once the call has returned.
  int ready_fd() const { return ready_read_; }
  bool finished() const { return finished_.load(); }
  // What the finished call returned, and its errno when that was -1.
  int result() const { return result_; }
  int error() const { return error_; }

 private:
  std::function<int()> call_;
  int ready_read_ = -1;
  int ready_write_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  int result_ = 0;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace vosklar
