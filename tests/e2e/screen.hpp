#pragma once
// What the end-to-end tests look for on the operator's terminal, cell by cell: a cell holds one
// character whatever its UTF-8 takes, so columns count as the program counts them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/harness.hpp"

namespace vosklar::e2e {

inline const std::string key_prompt = "Hit any key to return to system";

// Columns `column` to `column + length - 1` of a row.
inline std::string text_at(const TermSession& session, int row, int column, std::size_t length) {
  return session.text(row, column, static_cast<int>(length));
}

inline bool shows(const TermSession& session, int row, int column, std::string_view text) {
  return text_at(session, row, column, text.size()) == text;
}

// A row as the terminal shows it: the text, then blanks to column 80.
inline std::string padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

// Some row of the terminal holds the text.
inline bool anywhere(const TermSession& session, std::string_view text) {
  for (int r = 1; r <= session.rows(); ++r)
    if (session.row(r).find(text) != std::string::npos) return true;
  return false;
}

inline std::vector<std::string> rows_of(const TermSession& session) {
  std::vector<std::string> rows;
  for (int r = 1; r <= session.rows(); ++r) rows.push_back(session.row(r));
  return rows;
}

// The first screen is drawn: the title, the built-in setpoints' last code text on row 9 and
// the fixed text down to its last row.
inline bool shows_first_screen(const TermSession& session) {
  return session.row(1).find("Vosklar") != std::string::npos && shows(session, 9, 62, "0166") &&
         shows(session, 37, 1, "HEX:");
}

inline void wait_for_first_screen(TermSession& session,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  ASSERT_TRUE(session.wait_until([&] { return shows_first_screen(session); }, timeout))
      << session.screen_dump();
}

// vosklar with `args` on a terminal of `options`, just started: nothing awaited.
inline std::unique_ptr<TermSession> launch_console(std::vector<std::string> args,
                                                   const SessionOptions& options = {}) {
  args.insert(args.begin(), vosklar_binary());
  return std::make_unique<TermSession>(std::move(args), options);
}

// The same once it shows its first screen; a fatal failure when it never does, which the caller
// stops at with ASSERT_NO_FATAL_FAILURE.
inline std::unique_ptr<TermSession> start_console(std::vector<std::string> args,
                                                  const SessionOptions& options = {}) {
  auto session = launch_console(std::move(args), options);
  wait_for_first_screen(*session);
  return session;
}

// A command key, then its whole frame echoed on row 18 and, when `reply` is given, that reply
// on row 20, then a moment for the rest of a reply not waited for: the next key cuts no wait
// short.
inline void send_and_wait(TermSession& session, std::string_view key, std::string_view frame,
                          std::string_view reply = {}) {
  session.send_key(key);
  ASSERT_TRUE(session.wait_until(
      [&] {
        return shows(session, 18, 21, frame) && (reply.empty() || shows(session, 20, 21, reply));
      },
      std::chrono::seconds(10)))
      << session.screen_dump();
  session.pump_for(std::chrono::milliseconds(300));
}

// The key prompt drops the keys of its first moments, which may still be bouncing from the
// key that ended the program: a key is pressed again and again until the program ends.
// The exit status, or -1 when the program never ended.
inline int answer_key_prompt(TermSession& session) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    session.send("x");
    if (const int status = session.wait_exit(std::chrono::milliseconds(250)); status >= 0)
      return status;
  }
  return -1;
}

// The last word the terminal heard about the cursor was "show".
inline bool cursor_shown_last(const std::string& output) {
  const auto shown = output.rfind("\x1b[?25h");
  const auto hidden = output.rfind("\x1b[?25l");
  return shown != std::string::npos && (hidden == std::string::npos || shown > hidden);
}

// After the program has ended: the line settings as they were, the cursor visible (shown again
// if the program ever hid it), the main screen.
inline void expect_terminal_as_found(const TermSession& session) {
  EXPECT_TRUE(same_termios(session.termios_before(), session.termios_after()))
      << "before: " << describe(session.termios_before())
      << "\nafter:  " << describe(session.termios_after());
  EXPECT_TRUE(session.cursor_look().visible) << "the cursor is left hidden";
  if (session.output().find("\x1b[?25l") != std::string::npos) {
    EXPECT_TRUE(cursor_shown_last(session.output())) << "the cursor hidden is not shown again";
  }
  EXPECT_FALSE(session.alternate_screen());
}

}  // namespace vosklar::e2e
