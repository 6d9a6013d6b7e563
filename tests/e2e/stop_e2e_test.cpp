// Ways of stopping against a tester with a real one's pace: echoes 8 to 25 ms late, replies at
// the line's pace, a reply begun finished whatever comes. A key that stops must stop at once and
// in step with the tester: nothing more of a frame goes out, and nothing goes out of turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/paced_tester.hpp"
#include "e2e/screen.hpp"

namespace vosklar::e2e {
namespace {

using namespace std::chrono_literals;

// The frame of a command at the built-in setpoints.
std::string frame_of(const std::string& command) { return command + "01FF018A00830166"; }

struct Console {
  explicit Console(PacedTester& tester, std::vector<std::string> more = {})
      : session([&] {
          std::vector<std::string> argv{vosklar_binary(), "--port", tester.pty_path()};
          argv.insert(argv.end(), more.begin(), more.end());
          return argv;
        }()) {}
  TermSession session;
};

// F11 ends the program; a late echo of a character cut short starts a reply that waits for its
// rest, and the first F11 only ends that wait.
int quit(TermSession& session) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    session.send_key("F11");
    if (const int status = session.wait_exit(1s); status >= 0) return status;
  }
  return -1;
}

bool interrupted(const TermSession& session) {
  return shows(session, 17, 40, "TRANSMISSION INTERRUPTED");
}

// A key pressed the moment the tester has read a given character of the frame, before that
// character's echo: the wait for the echo ends there, whatever key it is, and the key is not
// acted on afterwards (Esc near the frame's end used to let the whole frame out, then reset).
TEST(StopInAWait, AKeyInAnEchoWaitEndsItAtItsFirstByte) {
  struct Case {
    const char* name;
    std::string key;
    std::size_t at_character;
  };
  const Case cases[] = {
      {"Esc", "\x1b", 5},
      {"Esc at the frame's end", "\x1b", 16},
      {"F12", "\x1b[24~", 5},
      {"a letter", "q", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacedTester tester;
    Console console(tester);
    TermSession& session = console.session;
    wait_for_first_screen(session);
    tester.on_received([&](std::size_t number, std::uint8_t) {
      if (number == c.at_character) session.press_now(c.key);
    });
    session.send_key("F7");
    ASSERT_TRUE(session.wait_until([&] { return interrupted(session); }, 10s))
        << session.screen_dump();
    session.pump_for(400ms);  // long past the Esc wait: a key acted on late would show now
    EXPECT_EQ(tester.received(), frame_of("03").substr(0, c.at_character));
    EXPECT_EQ(tester.out_of_step(), 0);
    EXPECT_EQ(quit(session), 0) << session.screen_dump();
  }
}

// Esc while the reply comes in ends the wait for the rest of it; it resets nothing.
TEST(StopInAWait, EscInAReplyWaitEndsItAndIsNotActedOn) {
  PacedTester tester;
  Console console(tester);
  TermSession& session = console.session;
  wait_for_first_screen(session);
  tester.on_reply_sent([&](std::size_t number, std::uint8_t) {
    if (number == 20) session.press_now("\x1b");
  });
  session.send_key("F9");
  ASSERT_TRUE(tester.wait_received(18, 10s));
  ASSERT_TRUE(tester.wait_quiet(300ms, 10s));
  session.pump_for(400ms);
  EXPECT_EQ(tester.received(), frame_of("05"));
  EXPECT_EQ(tester.resets(), 0);
  EXPECT_EQ(quit(session), 0) << session.screen_dump();
}

// Esc, and F5 60 ms later, within the Esc wait: the reset, then the frame.
TEST(StopInAWait, EscAndAFunctionKeyRightAfterItAreBothActedOn) {
  PacedTester tester;
  Console console(tester);
  TermSession& session = console.session;
  wait_for_first_screen(session);
  session.send("\x1b");
  session.pump_for(60ms);
  session.send("\x1b[15~");
  ASSERT_TRUE(tester.wait_received(19, 10s)) << session.screen_dump();
  EXPECT_EQ(tester.received(), "\x1b" + frame_of("01"));
  EXPECT_EQ(tester.out_of_step(), 0);
  EXPECT_EQ(quit(session), 0) << session.screen_dump();
}

}  // namespace
}  // namespace vosklar::e2e
