// What the operator is told while the program waits (the status line, and a plain line before
// the screen is taken), what to do after each fault, and Ctrl+Q as the second way out.
#include <gtest/gtest.h>

#include "console/console.hpp"
#include "control/program.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

using testing::FakeIo;
using testing::ScriptedPort;

using Statuses = std::vector<std::string>;

struct Waits : ::testing::Test {
  FakeIo io;
  ScriptedPort port{io};
  Console console = make_console(50);
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};

  int run_until_f11() {
    io.type(key::f11, 5000);
    return run(program);
  }
};

TEST_F(Waits, ATesterThatAnswersAtOnceLeavesTheStatusLineBlank) {
  port.echo_everything();
  io.type(key::f9);
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(port.written.size(), 18u);
  EXPECT_EQ(io.statuses, Statuses{});
}

TEST_F(Waits, ASilentTesterIsNamedAfterHalfASecondUntilAKeyInterrupts) {
  io.type(key::f5).type('q', 3000);
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(io.statuses,
            (Statuses{"Waiting for the echo of character 1 of 18; any key interrupts", ""}));
}

TEST_F(Waits, WhatStoodOnTheStatusLineComesBackAfterTheWaitAndTheEntry) {
  io.set_status("Sweep point 3 of 10");
  io.type(key::f5).type('q', 3000).type(key::f1).type_text("250").type(key::enter);
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(io.statuses,
            (Statuses{"Sweep point 3 of 10",
                      "Waiting for the echo of character 1 of 18; any key interrupts",
                      "Sweep point 3 of 10",
                      "Anode: 0 to 400 V. Enter accepts, Esc clears the line, Ctrl+C ends the "
                      "program",
                      "Sweep point 3 of 10"}));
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

TEST_F(Waits, ACtsWaitNamesTheCharacterItHoldsBack) {
  port.echo_everything();
  // CTS low for 800 ms while the fifth character is due.
  port.lines = [&](std::int64_t now) {
    const bool holding = port.written.size() == 4 && now < port.write_times.back() + 800;
    return ModemLines{!holding, true};
  };
  io.type(key::f5);
  EXPECT_EQ(run_until_f11(), 0);
  EXPECT_EQ(port.written.size(), 18u);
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
            "\rWaiting for the tester's DSR on /dev/ttyTEST: 9 s left"
            "\rWaiting for the tester's DSR on /dev/ttyTEST: 8 s left\r\n");
  EXPECT_EQ(io.statuses, Statuses{});
  EXPECT_TRUE(console.cleared);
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

// Every fault ends with a line that tells the operator what to do, in whole words.
TEST(FaultReport, EveryFaultSaysWhatToDo) {
  for (const char* message :
       {fault_text::device_unavailable, fault_text::device_timeout, fault_text::buffer_overflow,
        fault_text::device_io_error, fault_text::out_of_memory, fault_text::illegal_function_call,
        fault_text::type_mismatch}) {
    FakeIo io;
    ScriptedPort port{io};
    Console console = testing::cleared_console();
    SerialChannel channel = make_channel(port, io);
    Program program{io, console, channel};
    console.row = 20;
    io.type('k', 1000);
    EXPECT_EQ(report_fault(program.session, Fault(message, {})), exit_status::fault);
    ASSERT_TRUE(row_text(console, 21).starts_with(message)) << message;
    const std::string advice = row_text(console, 22);
    EXPECT_NE(advice.find_first_not_of(' '), std::string::npos) << message;
    EXPECT_NE(advice[0], ' ') << message;
  }
}

}  // namespace
}  // namespace vosklar
