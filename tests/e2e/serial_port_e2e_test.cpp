// The serial port as the console leaves it: whatever uses the port next finds the line settings
// it had before the console took it, however the console ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace vosklar::e2e {
namespace {

using namespace std::chrono_literals;

constexpr milliseconds screen_timeout = 10s;

// The port's line settings, read through a descriptor of the test's own.
termios port_settings(const std::string& path) {
  termios settings{};
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return settings;
  EXPECT_EQ(::tcgetattr(fd, &settings), 0);
  ::close(fd);
  return settings;
}

bool shows(const TermSession& session, int row, const std::string& text) {
  return session.row(row).find(text) != std::string::npos;
}

bool shows_anywhere(const TermSession& session, const std::string& text) {
  for (int row = 1; row <= session.rows(); ++row)
    if (shows(session, row, text)) return true;
  return false;
}

struct WayOut {
  const char* name;
  const char* behaviour;
  void (*end)(TermSession&);
  int status;
};

void PrintTo(const WayOut& way, std::ostream* out) { *out << way.name; }

void press_f11(TermSession& session) { session.send_key("F11"); }

// F5 brings a reply whose third field cannot be read: the fault report and its key wait.
void fault_then_key(TermSession& session) {
  session.send_key("F5");
  ASSERT_TRUE(session.wait_until([&] { return shows_anywhere(session, "Hit any key"); }, screen_timeout))
      << session.screen_dump();
  for (int attempt = 0; attempt < 20 && session.running(); ++attempt) {
    session.send("x");
    session.pump_for(250ms);
  }
}

void terminate(TermSession& session) { session.kill(SIGTERM); }

class PortGivenBack : public ::testing::TestWithParam<WayOut> {};

TEST_P(PortGivenBack, WithTheLineSettingsItHadBefore) {
  const WayOut& way = GetParam();
  TesterProcess tester({"--behaviour", way.behaviour});
  const termios before = port_settings(tester.pty_path());
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  ASSERT_TRUE(session.wait_until([&] { return shows(session, 6, "200.0"); }, screen_timeout))
      << session.screen_dump();
  EXPECT_FALSE(same_termios(port_settings(tester.pty_path()), before))
      << "the console did not set the line up";

  way.end(session);
  EXPECT_EQ(session.wait_exit(5s), way.status) << session.screen_dump();
  const termios after = port_settings(tester.pty_path());
  EXPECT_TRUE(same_termios(before, after))
      << "before: " << describe(before) << "\nafter:  " << describe(after);
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, PortGivenBack,
    ::testing::Values(WayOut{"F11", "normal", press_f11, 0},
                      WayOut{"Fault", "percent", fault_then_key, 1},
                      WayOut{"Signal", "normal", terminate, 128 + SIGTERM}),
    [](const auto& way) { return std::string(way.param.name); });

}  // namespace
}  // namespace vosklar::e2e
