// What the operator is told while the program waits (the status line, and a plain line before
// the screen is taken), what to do after each fault, and Ctrl+Q as the second way out.
#include <gtest/gtest.h>

#include <new>

#include "base/text.hpp"
#include "base/wire.hpp"
#include "console/console.hpp"
#include "console/screen_layout.hpp"
#include "control/program.hpp"
#include "link/reply.hpp"
#include "support/fakes.hpp"
#include "support/scripted_program.hpp"

namespace vosklar {
namespace {

using testing::FakeIo;
using testing::ScriptedPort;

using Statuses = std::vector<std::string>;

// Start-up resets the tester before anything else goes out.
constexpr std::size_t start_reset = 1;

struct Waits : ::testing::Test, testing::ScriptedProgram {
  int run_until_f11() {
    io.type(key::f11, 5000);
    return run(program);
  }
};

TEST_F(Waits, ATesterThatAnswersAtOnceLeavesTheStatusLineBlank) {
  port.echo_everything();
  io.type(key::f9);
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(port.written.size(), start_reset + 18);
  EXPECT_EQ(io.statuses, Statuses{});
}

// The frame cut short leaves the tester holding part of it, and the status line says so.
TEST_F(Waits, ASilentTesterIsNamedAfterHalfASecondUntilAKeyInterrupts) {
  io.type(key::f5).type('q', 3000);
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(io.statuses,
            (Statuses{"Waiting for the echo of character 1 of 18; any key interrupts", "",
                      "The tester may hold part of a frame: reset by Esc or before the next "
                      "command"}));
}

TEST_F(Waits, WhatStoodOnTheStatusLineComesBackAfterTheWaitAndTheEntry) {
  io.set_status("Sweep point 3 of 10");
  io.type(key::f5).type('q', 3000).type(key::f1).type_text("250").type(key::enter);
  EXPECT_EQ(run_until_f11(), 0);
  const std::string part_held =
      "The tester may hold part of a frame: reset by Esc or before the next command";
  const std::string anode_entry =
      "Anode: 0 to 400 V. Enter accepts, Esc clears the line, Ctrl+C ends the program";
  EXPECT_EQ(io.statuses, (Statuses{"Sweep point 3 of 10",
                                   "Waiting for the echo of character 1 of 18; any key interrupts",
                                   "Sweep point 3 of 10", part_held, anode_entry, part_held}));
}

// --reconnect by hand: the port goes while an entry is open and comes back after it closed.
// The line says the port is gone until it is back, and then what stood there before the entry,
// not the hint of the entry that is closed.
TEST(PortAway, GoneDuringAnEntryLeavesNoHintOfItWhenBack) {
  struct VanishingPort : ScriptedPort {
    using ScriptedPort::ScriptedPort;
    FakeIo* io = nullptr;
    PortRead read(std::uint8_t* into, std::size_t room) override {
      gone = io->now >= 100 && io->now < 1000;
      return ScriptedPort::read(into, room);
    }
    bool may_be_back() override { return io->now >= 1000; }
  };
  FakeIo io;
  VanishingPort port{io};
  port.io = &io;
  Console console = make_console(50);
  SerialChannel channel = make_channel(port, io);
  channel.reconnect = true;
  Program program{io, console, channel};
  io.type(key::f1, 10).type('2', 200).type(key::enter, 100).type('x', 1200).type(key::f11, 500);
  EXPECT_EQ(run(program), 0);
  EXPECT_EQ(
      io.statuses,
      (Statuses{"Anode: 0 to 400 V. Enter accepts, Esc clears the line, Ctrl+C ends the "
                "program",
                "Port gone; waiting for it to come back (F11 or Ctrl+Q ends): /dev/ttyTEST", ""}));
}

TEST_F(Waits, AShortReplySaysHowMuchOfItCame) {
  port.send(
      "01"
      "0400"
      "0C00",
      50);
  io.type('k', 2000);
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(io.statuses,
            (Statuses{"Waiting for the rest of the reply after 10 of 34 characters; any key "
                      "interrupts",
                      ""}));
}

// The character sent is drawn with its echo when the echo comes within the display's lag (one
// write to the terminal a character, not two), and never does the display lag further behind;
// a reply is shown character by character.
TEST(DisplayLag, AtMostTwentyMillisecondsAndAQuickEchoSharesItsRedraw) {
  for (const int echo_ms : {1, 4, 12, 19, 30, 300}) {
    testing::ScriptedProgram lagging;
    FakeIo& io = lagging.io;
    ScriptedPort& port = lagging.port;
    std::vector<int> shows_at_write;
    port.on_write = [&](std::uint8_t byte) {
      if (byte == reset_byte) return;
      shows_at_write.push_back(io.shows);
      port.send(std::string(1, static_cast<char>(byte)), echo_ms);
      if (shows_at_write.size() == frame_length)
        for (int i = 0; i < static_cast<int>(reply_length); ++i)
          port.send(i < 2 ? std::string(1, "01"[i]) : "0", echo_ms + 4 * (i + 1));
    };
    io.type(key::f9).type(key::f11, 20'000);
    EXPECT_EQ(run(lagging.program), 0);
    ASSERT_EQ(port.written.size(), start_reset + frame_length) << echo_ms << " ms";
    EXPECT_LE(io.longest_lag_ms, picture_lag_ms) << echo_ms << " ms";
    EXPECT_GE(io.unshown_waits, static_cast<int>(frame_length) - 1) << echo_ms << " ms";
    EXPECT_GE(io.shows - shows_at_write.back(), static_cast<int>(reply_length))
        << echo_ms << " ms: a show before each reply character";
    // Characters 2 to 17: the shows from the one sent to the next.
    const int quick = echo_ms + pause_after_char_ms < picture_lag_ms ? 1 : 2;
    for (std::size_t i = 2; i < frame_length; ++i)
      EXPECT_EQ(shows_at_write[i] - shows_at_write[i - 1], quick)
          << echo_ms << " ms, character " << i + 1;
    EXPECT_EQ(cell_at(lagging.console, screen::row::reply, screen::line_first_column + 3).ch, '0')
        << echo_ms << " ms: the reply is drawn";
  }
}

// A key pressed while an echo is due within the lag ends the wait at once: the echo that
// comes after it is not taken, and the transmission stops at the first character.
TEST_F(Waits, AKeyInterruptsAWaitThatDefersTheRedraw) {
  port.on_write = [&](std::uint8_t byte) {
    if (byte != reset_byte) port.send(std::string(1, static_cast<char>(byte)), 10);
  };
  // The echo that comes late is taken as that echo, never as the start of a reply: F11 ends.
  io.type(key::f9).type('q', 3).type(key::f11, 1000);
  EXPECT_EQ(run(program), 0);
  EXPECT_EQ(port.written.size(), start_reset + 1);
  EXPECT_EQ(cell_at(console, screen::row::echo, screen::line_first_column + 1).ch, '0');
}

TEST_F(Waits, ACtsWaitNamesTheCharacterItHoldsBack) {
  port.echo_everything();
  // CTS low for 800 ms while the fifth character is due.
  port.lines = [&](std::int64_t now) {
    const bool holding =
        port.written.size() == start_reset + 4 && now < port.write_times.back() + 800;
    return ModemLines{!holding, true};
  };
  io.type(key::f5);
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(port.written.size(), start_reset + 18);
  EXPECT_EQ(io.statuses,
            (Statuses{"Waiting for the tester's CTS before character 5 of 18: 1 s left", ""}));
}

TEST_F(Waits, AnEntryNamesItsBoundsAndTheKeysThatEndIt) {
  io.type(key::f3).type_text("5").type(key::enter).type_text("-4").type(key::enter);
  io.type(key::f4).type(key::ctrl_c, 100).type('k', 1000);
  EXPECT_EQ(run(program), exit_status::break_out);
  EXPECT_EQ(
      io.statuses,
      (Statuses{"Grid: -35 to 0 V. Enter accepts, Esc clears the line, Ctrl+C ends the program", "",
                "Filament: 0 to 18 V. Enter accepts, Esc clears the line, Ctrl+C ends the "
                "program",
                ""}))
      << "the refused 5 keeps the status; the break report has none";
}

TEST_F(Waits, TheDsrWaitAtOpenCountsDownOnAPlainLineBeforeTheScreenIsTaken) {
  port.lines = [](std::int64_t now) { return ModemLines{true, now >= 2600}; };
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(io.plain,
            "\rWaiting for the tester's DSR on /dev/ttyTEST: 10 s left"
            "\rWaiting for the tester's DSR on /dev/ttyTEST: 9 s left "  // no "leftt"
            "\rWaiting for the tester's DSR on /dev/ttyTEST: 8 s left\r\n");
  EXPECT_EQ(io.statuses, Statuses{});
  EXPECT_TRUE(console.cleared());
}

TEST_F(Waits, WithTheOutputRedirectedTheDsrWaitSaysNothing) {
  io.is_redirected = true;
  port.lines = [](std::int64_t now) { return ModemLines{true, now >= 2600}; };
  EXPECT_THROW(run(program), NoTerminal);
  EXPECT_EQ(io.plain, "");
}

TEST_F(Waits, CtrlQEndsTheProgramAsF11DoesAndIsACharacterInAnEntry) {
  port.send(
      "01"
      "0800"
      "0000"
      "0000"
      "0000"
      "0000"
      "0000"
      "0000"
      "0000",
      100);
  io.type(key::f2).type(key::ctrl('Q')).type(key::enter).type_text("300").type(key::enter);
  io.type(key::ctrl('Q'), 200);
  EXPECT_EQ(run(program), 0);
  EXPECT_LT(io.now, 5000);
  EXPECT_EQ(row_text(console, 8).substr(0, 9), "Redo from") << "Ctrl+Q was typed into the line";
  EXPECT_EQ(row_text(console, 6).substr(27, 5), "300.0");
  EXPECT_EQ(row_text(console, 26).substr(10, 5), "800.0") << "the reply was still taken";
  EXPECT_EQ(port.closes, 1);
}

TEST(WrapWords, BreaksBetweenWordsAndCutsOnlyAWordLongerThanALine) {
  struct Wrap {
    std::string text;
    std::size_t width;
    std::vector<std::string> lines;
  };
  const Wrap cases[] = {
      {"", 10, {}},
      {"one two three", 20, {"one two three"}},
      {"one two three", 7, {"one two", "three"}},
      {"exactly ten and more", 10, {"exactly", "ten and", "more"}},
      {"0123456789 next", 10, {"0123456789", "next"}},
      {"  spaced   out  ", 20, {"spaced out"}},
      {"/dev/serial/by-id/usb-FTDI: gone", 10, {"/dev/seria", "l/by-id/us", "b-FTDI:", "gone"}},
  };
  for (const Wrap& c : cases) EXPECT_EQ(wrap_words(c.text, c.width), c.lines) << c.text;
}

// Memory that runs out anywhere in the run is the fault "Out of memory", reported as every
// fault is, with its advice, not an end the report never mentions.
TEST_F(Waits, MemoryRunningOutIsTheOutOfMemoryReport) {
  port.on_write = [](std::uint8_t byte) {
    if (byte != reset_byte) throw std::bad_alloc();
  };
  io.type(key::f9, 100).type('k', 3000);
  EXPECT_EQ(run(program), exit_status::fault);
  int report_row = 0;
  for (int row = 1; row <= console.rows() && report_row == 0; ++row)
    if (row_text(console, row).starts_with("Out of memory in module VOSKLAR2 at address "))
      report_row = row;
  ASSERT_NE(report_row, 0);
  EXPECT_TRUE(row_text(console, report_row + 1).starts_with("Close other programs"));
  EXPECT_FALSE(channel.is_open);
}

// Every fault ends with a line that tells the operator what to do, in whole words.
TEST(FaultReport, EveryFaultSaysWhatToDo) {
  for (const char* message :
       {fault_text::device_unavailable, fault_text::device_timeout, fault_text::buffer_overflow,
        fault_text::device_io_error, fault_text::out_of_memory, fault_text::illegal_function_call,
        fault_text::type_mismatch}) {
    testing::ScriptedProgram reporting;
    reporting.console = testing::cleared_console();  // the report comes on the program's screen
    move_to(reporting.console, 20, 1);
    reporting.io.type('k', 1000);
    EXPECT_EQ(report_fault(reporting.program.session, Fault(message, {})), exit_status::fault);
    ASSERT_TRUE(row_text(reporting.console, 21).starts_with(message)) << message;
    const std::string advice = row_text(reporting.console, 22);
    EXPECT_NE(advice.find_first_not_of(' '), std::string::npos) << message;
    EXPECT_NE(advice[0], ' ') << message;
  }
}

}  // namespace
}  // namespace vosklar
