#include "platform/blocking_call.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace vosklar {
namespace {

bool readable(int fd, int wait_ms) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, wait_ms) == 1;
}

TEST(BlockingCall, ACallThatReturnsWakesTheWaiterWithItsResult) {
  BlockingCall call([] {
    errno = EINVAL;
    return -1;
  });
  ASSERT_TRUE(readable(call.ready_fd(), 5'000));
  EXPECT_TRUE(call.finished());
  EXPECT_EQ(call.result(), -1);
  EXPECT_EQ(call.error(), EINVAL);
}

// A call that would wait for ever (TIOCMIWAIT on a quiet line) is interrupted when its object
// goes, so the program is never held by it; the test would hang otherwise.
TEST(BlockingCall, ACallThatNeverReturnsIsInterruptedWhenGivenUp) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    BlockingCall call([fd = fds[0]] {
      char byte;
      return static_cast<int>(::read(fd, &byte, 1));
    });
    EXPECT_FALSE(readable(call.ready_fd(), 20));
    EXPECT_FALSE(call.finished());
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vosklar
