// Failure drills through a real terminal: the program ended by a signal or by its terminal
// closing, the tester going away in the middle of a conversation, a flood of bytes, a tester
// that sends terminal controls. Whatever ends the program must leave the terminal's modes as
// they were found, the cursor shown, the serial port free for the next program and the exit
// status the README gives; every wait here is bounded, so a hang fails instead of blocking.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/screen.hpp"

namespace vosklar::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto start_timeout = 10s;
constexpr auto exit_timeout = 5s;

// Empty when the next program could take the port as vosklar takes it (the open, then the
// exclusive lock, which holds even against root); otherwise what refused it.
std::string port_refusal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  std::string refusal;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) refusal = std::string("flock: ") + std::strerror(errno);
  ::close(fd);
  return refusal;
}

// A vosklar process as /proc shows it.
struct ProcessState {
  pid_t pid = -1;
  char state = '?';    // R running, S sleeping, T stopped, ...
  long cpu_ticks = 0;  // processor time used so far, in clock ticks
};

// The vosklar that `parent` started (this test, or the shell it runs in), if it runs.
std::optional<ProcessState> vosklar_started_by(pid_t parent) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<ProcessState> found;
  while (const dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(vosklar) ") == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    ProcessState process;
    long ppid = 0;
    fields >> process.state >> ppid;
    if (ppid != parent) continue;
    std::string skipped;
    for (int i = 0; i < 9; ++i) fields >> skipped;  // pgrp .. cmajflt
    long user = 0;
    long system = 0;
    fields >> user >> system;
    process.cpu_ticks = user + system;
    process.pid = static_cast<pid_t>(std::atol(entry->d_name));
    found = process;
  }
  ::closedir(proc);
  return found;
}

// Processor time (clock ticks) used so far by this test's child running vosklar; -1 if none.
long vosklar_cpu_ticks() {
  const auto process = vosklar_started_by(::getpid());
  return process ? process->cpu_ticks : -1;
}

// The places a drill can catch the program in, and what the tester must do to keep it there.
struct Situation {
  const char* name;
  const char* behaviour;
  void (*bring)(TermSession&);
};

void PrintTo(const Situation& situation, std::ostream* out) { *out << situation.name; }

void stay_idle(TermSession&) {}

void type_into_anode_entry(TermSession& session) {
  session.send_key("F1");
  session.send("1");
  ASSERT_TRUE(session.wait_until(
      [&] { return text_at(session, 6, 11, 2) == "1 " && session.cursor_look().visible; },
      start_timeout))
      << session.screen_dump();
}

// F5 goes out as "01..."; a silent tester leaves row 18 empty under the first character.
void wait_for_first_echo(TermSession& session) {
  session.send_key("F5");
  ASSERT_TRUE(session.wait_until([&] { return shows(session, 17, 21, "0"); }, start_timeout))
      << session.screen_dump();
  session.pump_for(100ms);
  ASSERT_TRUE(shows(session, 18, 21, " ")) << session.screen_dump();
}

// A reply cut to 10 characters keeps the program waiting for the 11th.
void collect_short_reply(TermSession& session) {
  session.send_key("F9");
  ASSERT_TRUE(session.wait_until(
      [&] {
        const std::string reply = text_at(session, 20, 21, 11);
        return reply.substr(0, 2) == "01" && reply.find(' ') == 10;
      },
      start_timeout))
      << session.screen_dump();
  session.pump_for(100ms);
  ASSERT_TRUE(shows(session, 20, 31, " ")) << session.screen_dump();
}

const Situation idle{"Idle", "normal", stay_idle};
const Situation in_entry{"InEntry", "normal", type_into_anode_entry};
const Situation awaiting_echo{"AwaitingEcho", "no-echo", wait_for_first_echo};
const Situation collecting_reply{"CollectingReply", "short-reply", collect_short_reply};

struct DrillSignal {
  int number;
  const char* name;
};

void PrintTo(const DrillSignal& drill, std::ostream* out) { *out << drill.name; }

class SignalDrill : public ::testing::TestWithParam<std::tuple<Situation, DrillSignal>> {};

TEST_P(SignalDrill, EndsWithItsStatusLeavingTerminalAndPortAsFound) {
  const auto& [situation, signal] = GetParam();
  TesterProcess tester({"--behaviour", situation.behaviour});
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  wait_for_first_screen(session);
  situation.bring(session);
  if (HasFatalFailure()) return;
  ASSERT_NE(port_refusal(tester.pty_path()), "") << "the port is not held while the program runs";

  session.kill(signal.number);
  ASSERT_EQ(session.wait_exit(exit_timeout), 128 + signal.number) << session.screen_dump();
  expect_terminal_as_found(session);
  EXPECT_EQ(port_refusal(tester.pty_path()), "");
}

INSTANTIATE_TEST_SUITE_P(Drills, SignalDrill,
                         ::testing::Combine(::testing::Values(idle, in_entry, awaiting_echo,
                                                              collecting_reply),
                                            ::testing::Values(DrillSignal{SIGTERM, "SIGTERM"},
                                                              DrillSignal{SIGHUP, "SIGHUP"},
                                                              DrillSignal{SIGINT, "SIGINT"})),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  std::get<1>(test.param).name;
                         });

// The program on a terminal the test can close, as a terminal window does when it goes away.
// The harness keeps its pty master to itself, so this one is made here.
class ClosableTerminal {
 public:
  explicit ClosableTerminal(std::vector<std::string> argv) {
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 80;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ < 0) return;
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~ClosableTerminal() {
    close_master();
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ClosableTerminal(const ClosableTerminal&) = delete;
  ClosableTerminal& operator=(const ClosableTerminal&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads what the program writes until `text` is among it or the time is up.
  bool wait_for_output(const std::string& text, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Exit status (128 + n after signal n), or -1 if the program still runs after timeout.
  int wait_exit(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (status_ < 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (Clock::now() >= deadline) return -1;
      ::poll(nullptr, 0, 10);
    }
    return status_;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string output_;
};

// A closed terminal takes its settings with it: after the hang-up every descriptor of its
// slave, one held by the test included, answers EIO, so there is nothing left to compare.
// What remains to check is that the program sees the hang-up, ends at once and frees the port.
TEST(DrillTerminalClosed, EndsAsOnSighupAndFreesThePort) {
  TesterProcess tester;
  ClosableTerminal terminal({vosklar_binary(), "--port", tester.pty_path()});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(terminal.wait_for_output("Vosklar", start_timeout));
  ASSERT_NE(port_refusal(tester.pty_path()), "");

  terminal.close_master();
  EXPECT_EQ(terminal.wait_exit(exit_timeout), 128 + SIGHUP);
  EXPECT_EQ(port_refusal(tester.pty_path()), "");
}

// The fault report stands on the screen and the program waits for the key without using the
// processor; the key ends it with status 1.
void expect_fault_report_then_key(TermSession& session, const std::string& message,
                                  const std::string& detail) {
  ASSERT_TRUE(session.wait_until([&] { return anywhere(session, key_prompt); }, start_timeout))
      << session.screen_dump();
  const std::regex report(message + " in module VOSKLAR2 at address [0-9A-F]{4}:[0-9A-F]{4}");
  EXPECT_TRUE(std::regex_search(session.screen_dump(), report)) << session.screen_dump();
  EXPECT_TRUE(anywhere(session, detail)) << session.screen_dump();

  const long ticks_before = vosklar_cpu_ticks();
  session.pump_for(1s);
  const long ticks_after = vosklar_cpu_ticks();
  ASSERT_GE(ticks_before, 0) << "the program is not running";
  EXPECT_LT(ticks_after - ticks_before, sysconf(_SC_CLK_TCK) / 5)
      << "the program spins while it waits for the key";

  session.send("x");
  ASSERT_EQ(session.wait_exit(exit_timeout), 1) << session.screen_dump();
  expect_terminal_as_found(session);
}

struct GoneDrill {
  Situation situation;
  bool stop_tester;  // false: the tester goes away on its own
};

void PrintTo(const GoneDrill& drill, std::ostream* out) { *out << drill.situation.name; }

class TesterGoneDrill : public ::testing::TestWithParam<GoneDrill> {};

TEST_P(TesterGoneDrill, IsTheDeviceIoErrorFault) {
  const GoneDrill& drill = GetParam();
  TesterProcess tester({"--behaviour", drill.situation.behaviour});
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  wait_for_first_screen(session);
  drill.situation.bring(session);
  if (HasFatalFailure()) return;
  if (drill.stop_tester) tester.stop();

  expect_fault_report_then_key(session, "Device I/O error",
                               tester.pty_path() + ": the device went away");
}

// `gone` echoes the whole F9 frame, then closes its end of the line.
void send_f9_to_a_tester_that_leaves(TermSession& session) { session.send_key("F9"); }

INSTANTIATE_TEST_SUITE_P(
    Drills, TesterGoneDrill,
    ::testing::Values(GoneDrill{awaiting_echo, true}, GoneDrill{collecting_reply, true},
                      GoneDrill{{"AfterFrame", "gone", send_f9_to_a_tester_that_leaves}, false}),
    [](const auto& test) { return std::string(test.param.situation.name); });

// A reply that comes while an entry is open waits in the console's ring, as it waited in the
// UART's buffer: the tester going away meanwhile loses none of it. The reply is shown once the
// entry is over, and only then comes the fault.
TEST(DrillTesterGoneDuringAnEntry, ShowsTheReplyThatCameBeforeTheFault) {
  TesterProcess tester({"--measure-ms", "500"});
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  wait_for_first_screen(session);
  session.send_key("F9");
  ASSERT_TRUE(session.wait_until([&] { return shows(session, 18, 21, "0501FF018A00830166"); },
                                 start_timeout))
      << session.screen_dump();
  session.send_key("F1");
  ASSERT_TRUE(session.wait_until([&] { return session.cursor_look().visible; }, start_timeout))
      << session.screen_dump();
  // The measurement (500 ms) and its 34 characters (0.15 s) come while the entry is open.
  session.pump_for(1500ms);
  ASSERT_TRUE(shows(session, 20, 21, std::string(34, ' '))) << session.screen_dump();
  tester.stop();
  session.pump_for(500ms);
  ASSERT_FALSE(anywhere(session, key_prompt)) << session.screen_dump();

  session.send("250\r");
  expect_fault_report_then_key(session, "Device I/O error",
                               tester.pty_path() + ": the device went away");
  // The whole reply: status 01 and eight fields (the supplies are off: all 0000).
  EXPECT_TRUE(shows(session, 20, 21, "01" + std::string(32, '0'))) << session.screen_dump();
}

// A line whose far end the test writes itself, for bytes that must arrive at a chosen moment.
class ScriptedLine {
 public:
  ScriptedLine() {
    char name[256];
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) path_ = name;
  }
  ~ScriptedLine() {
    ::close(master_);
    ::close(slave_);
  }
  ScriptedLine(const ScriptedLine&) = delete;
  ScriptedLine& operator=(const ScriptedLine&) = delete;

  const std::string& path() const { return path_; }
  bool send(const std::string& bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int master_ = -1;
  int slave_ = -1;  // held so that the line outlives the program's close
  std::string path_;
};

// Replies of status 01, back to back, cut to the given length.
std::string replies(std::size_t length) {
  const std::string reply = "01" + std::string(32, '0');
  std::string bytes;
  while (bytes.size() < length) bytes += reply;
  bytes.resize(length);
  return bytes;
}

struct EntryFlood {
  const char* name;
  std::size_t bytes;
  bool overflows;
};

void PrintTo(const EntryFlood& flood, std::ostream* out) { *out << flood.bytes << " bytes"; }

class FloodDuringEntryDrill : public ::testing::TestWithParam<EntryFlood> {};

// The entry does not read the line, so whatever the tester sends meanwhile must fit the
// 512-byte buffer; one byte more is lost, and the first read after the entry reports it.
TEST_P(FloodDuringEntryDrill, KeepsTheEntryAliveAndReportsOnlyALostByte) {
  const EntryFlood& flood = GetParam();
  ScriptedLine line;
  ASSERT_FALSE(line.path().empty());
  TermSession session({vosklar_binary(), "--port", line.path()});
  wait_for_first_screen(session);
  type_into_anode_entry(session);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(line.send(replies(flood.bytes)));
  session.pump_for(300ms);
  session.send("2");
  ASSERT_TRUE(session.wait_until([&] { return text_at(session, 6, 11, 3) == "12 "; }, 2s))
      << "the entry stopped answering keys\n"
      << session.screen_dump();
  session.send_key("Enter");

  if (flood.overflows) {
    expect_fault_report_then_key(session, "Communication-buffer overflow", key_prompt);
    return;
  }
  ASSERT_TRUE(session.wait_until([&] { return text_at(session, 6, 11, 5) == " 12.0"; }, 2s))
      << session.screen_dump();
  // Fifteen replies and the start of a sixteenth, which waits for a key to end it. They are
  // drawn after the setpoint, and may reach the terminal after it.
  EXPECT_TRUE(session.wait_until([&] { return text_at(session, 20, 21, 34) == replies(34); }, 2s))
      << session.screen_dump();
  session.send_key("F12");
  session.send_key("F11");
  ASSERT_EQ(session.wait_exit(exit_timeout), 0) << session.screen_dump();
  EXPECT_FALSE(anywhere(session, key_prompt)) << session.screen_dump();
  expect_terminal_as_found(session);
}

INSTANTIATE_TEST_SUITE_P(Drills, FloodDuringEntryDrill,
                         ::testing::Values(EntryFlood{"BufferFull", 512, false},
                                           EntryFlood{"OneByteMore", 513, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// Outside an entry the program reads the line as fast as it comes: the 612 bytes of the
// flood are eighteen replies, each collected and decoded, and no byte is lost.
TEST(DrillFlood, AtLineSpeedIsReadReplyByReplyWithoutLoss) {
  TesterProcess tester({"--behaviour", "flood"});
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  wait_for_first_screen(session);
  session.send_key("F9");
  ASSERT_TRUE(session.wait_until([&] { return shows(session, 20, 21, "0"); }, start_timeout))
      << session.screen_dump();
  // Identical replies repaint nothing, so a quiet screen does not mean the flood is over: let
  // its 612 bytes go by on the wire (2,550 ms at ten bits a byte) before looking.
  session.pump_for(3000ms);
  ASSERT_TRUE(session.wait_quiet(500ms, 10s)) << session.screen_dump();

  EXPECT_TRUE(session.running());
  EXPECT_FALSE(anywhere(session, key_prompt)) << session.screen_dump();
  EXPECT_EQ(text_at(session, 20, 21, 2), "01");
  EXPECT_EQ(text_at(session, 20, 21, 34).find(' '), std::string::npos)
      << "the last reply is not whole\n"
      << session.screen_dump();
  session.send_key("F11");
  ASSERT_EQ(session.wait_exit(exit_timeout), 0) << session.screen_dump();
  expect_terminal_as_found(session);
  EXPECT_EQ(port_refusal(tester.pty_path()), "");
}

// Every escape sequence in the program's output, which makes only CSI ones: ESC "[", its
// parameters and a final letter. Anything else (an OSC title, a bare ESC) is collected in
// `foreign` as it stands.
std::vector<std::string> escape_sequences(const std::string& output, std::string& foreign) {
  std::vector<std::string> sequences;
  for (std::size_t at = output.find('\x1b'); at != std::string::npos;
       at = output.find('\x1b', at + 1)) {
    std::size_t end = at + 1;
    if (end < output.size() && output[end] == '[') {
      ++end;
      while (end < output.size() && (std::isdigit(static_cast<unsigned char>(output[end])) ||
                                     std::strchr("?; ", output[end]) != nullptr))
        ++end;
      if (end < output.size() && std::isalpha(static_cast<unsigned char>(output[end]))) {
        sequences.push_back(output.substr(at, end + 1 - at));
        continue;
      }
    }
    foreign += output.substr(at, 8);
  }
  return sequences;
}

// Nothing but the program's own control sequences reached the terminal: no form feed, no
// OSC, no alternate screen, and "clear the terminal" only once, in the first full repaint.
void expect_only_own_sequences(const std::string& output) {
  EXPECT_EQ(output.find('\f'), std::string::npos) << "a form feed reached the terminal";
  std::string foreign;
  int clears = 0;
  for (const std::string& sequence : escape_sequences(output, foreign)) {
    if (sequence == "\x1b[2J") ++clears;
    EXPECT_NE(sequence, "\x1b[?1049h");
  }
  EXPECT_EQ(foreign, "");
  EXPECT_EQ(clears, 1);
}

// The tester's ESC [2J and form feed are bytes for the console, not for the terminal: the ESC
// becomes a glyph, the form feed clears the console model (fixed text included), and the
// terminal only ever sees the program's own sequences.
TEST(DrillAnsi, TesterControlsReachTheConsoleNeverTheTerminal) {
  TesterProcess tester({"--behaviour", "ansi"});
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  wait_for_first_screen(session);

  session.send_key("F9");
  // The form feed that ends the reply cleared everything; the next pass wrote the setpoints.
  ASSERT_TRUE(session.wait_until(
      [&] { return session.row(1).find("Vosklar") == std::string::npos; }, start_timeout))
      << session.screen_dump();
  const std::string blank(80, ' ');
  const auto only_setpoints = [&] {
    for (int r = 1; r <= session.rows(); ++r)
      if (r != 6 && r != 8 && r != 9 && session.row(r) != blank) return false;
    return session.row(6).find("200.0") != std::string::npos;
  };
  EXPECT_TRUE(session.wait_until(only_setpoints, start_timeout)) << session.screen_dump();

  // Still working: the next command goes out and is echoed.
  session.send_key("F9");
  EXPECT_TRUE(session.wait_until(
      [&] { return text_at(session, 17, 21, 2) == "05" && text_at(session, 18, 21, 2) == "05"; },
      start_timeout))
      << session.screen_dump();
  // Its reply ends in the same form feed: once that has cleared the echo, F11 cannot cut the
  // reply short instead of ending the program.
  EXPECT_TRUE(session.wait_until(only_setpoints, start_timeout)) << session.screen_dump();
  session.send_key("F11");
  ASSERT_EQ(session.wait_exit(exit_timeout), 0) << session.screen_dump();
  expect_terminal_as_found(session);

  expect_only_own_sequences(session.output());
}

// Sequences that would retitle the window or clear it, as one reply from the line: each ESC
// shows as the glyph of code page 437's character 27, on row 20 and in the field texts.
TEST(DrillAnsi, AnEscapeFromTheLineIsShownAsAGlyph) {
  ScriptedLine line;
  ASSERT_FALSE(line.path().empty());
  TermSession session({vosklar_binary(), "--port", line.path()});
  wait_for_first_screen(session);
  ASSERT_TRUE(line.send("01" + std::string(20, '0') + "\x1b]0;\x1b[2J0000"));

  const std::string shown = "01" + std::string(20, '0') + "\u2190]0;\u2190[2J0000";
  ASSERT_TRUE(session.wait_until([&] { return session.row(20).find(shown) == 20; }, start_timeout))
      << session.screen_dump();
  ASSERT_TRUE(session.wait_until(
      [&] {
        return session.row(37).find("\u2190]0;") == 27 && session.row(37).find("\u2190[2J") == 44;
      },
      start_timeout))
      << session.screen_dump();
  EXPECT_NE(session.row(1).find("Vosklar"), std::string::npos) << session.screen_dump();
  session.send_key("F11");
  ASSERT_EQ(session.wait_exit(exit_timeout), 0) << session.screen_dump();
  expect_terminal_as_found(session);
  expect_only_own_sequences(session.output());
}

// Job control needs a shell that has it: a program whose process group has no shell to
// continue it (the harness starts it in a session of its own) is not stopped by the kernel at
// all. So the program runs here under an interactive shell in the pty. dash leaves the terminal
// as the stopped program left it; bash puts its own line settings back, and after `fg` leaves
// the program to take raw mode again itself.
struct Shell {
  const char* name;
  std::vector<std::string> argv;
};

const Shell dash{"dash", {"/bin/dash", "-i"}};
const Shell bash{"bash", {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"}};

// Where the stop catches the program, how the program is then shown to work on, and how the
// drill ends it.
struct JobSituation {
  Situation situation;
  bool port_held;  // false once the fault report has closed the channel
  void (*finish)(TermSession&);
  int status;
};

void PrintTo(const JobSituation& c, std::ostream* out) { *out << c.situation.name; }
void PrintTo(const Shell& shell, std::ostream* out) { *out << shell.name; }

// F9 acts at once, without an Enter: the keyboard is raw again. It is the session's first
// measurement, so row 20 fills only with its reply, which must be whole before F11: a key
// during its collection ends that, not the program.
void measure_then_quit(TermSession& session) {
  session.send_key("F9");
  EXPECT_TRUE(session.wait_until(
      [&] { return text_at(session, 20, 21, 34).find(' ') == std::string::npos; }, start_timeout))
      << session.screen_dump();
  session.send_key("F11");
}

void accept_the_entry_then_quit(TermSession& session) {
  EXPECT_TRUE(session.cursor_look().visible);
  session.send_key("Enter");
  EXPECT_TRUE(
      session.wait_until([&] { return text_at(session, 6, 11, 5) == "  1.0"; }, start_timeout))
      << session.screen_dump();
  session.send_key("F11");
}

// A key ends the wait for an echo or for the rest of a reply.
void key_then_quit(TermSession& session) {
  session.send("q");
  session.pump_for(200ms);
  session.send_key("F11");
}

void answer_the_report(TermSession& session) { session.send("x"); }

void bring_the_fault_report(TermSession& session) {
  session.send_key("F9");
  ASSERT_TRUE(session.wait_until([&] { return anywhere(session, key_prompt); }, start_timeout))
      << session.screen_dump();
}

const JobSituation stopped_idle{idle, true, measure_then_quit, 0};

class JobControlDrill : public ::testing::TestWithParam<std::tuple<Shell, JobSituation>> {};

TEST_P(JobControlDrill, StopGivesTheTerminalBackAndFgTakesItAgainAndRepaints) {
  // Named one by one: clang 14 takes no structured binding into a lambda.
  const Shell& shell = std::get<0>(GetParam());
  const JobSituation& job = std::get<1>(GetParam());
  TesterProcess tester({"--behaviour", job.situation.behaviour});
  TermSession session(shell.argv, SessionOptions{50, 80, {"PS1=$ ", "ENV="}});
  ASSERT_TRUE(session.wait_until([&] { return session.row(1).starts_with("$ "); }, start_timeout))
      << session.screen_dump();
  session.send("'" + vosklar_binary() + "' --port '" + tester.pty_path() + "'\r");
  wait_for_first_screen(session);
  job.situation.bring(session);
  if (HasFatalFailure()) return;
  const auto program = vosklar_started_by(session.pid());
  ASSERT_TRUE(program);
  const termios taken = session.termios_now();
  ASSERT_FALSE(same_termios(taken, session.termios_before()));

  ::kill(program->pid, SIGTSTP);
  ASSERT_TRUE(session.wait_until([&] { return anywhere(session, "Stopped"); }, start_timeout))
      << session.screen_dump();
  EXPECT_EQ(vosklar_started_by(session.pid())->state, 'T');
  // Given back as at the end: the line settings, the cursor shown in the terminal's shape.
  EXPECT_TRUE(same_termios(session.termios_now(), session.termios_before()))
      << "stopped:  " << describe(session.termios_now())
      << "\nbefore:   " << describe(session.termios_before());
  EXPECT_TRUE(session.cursor_look().visible);
  EXPECT_TRUE(cursor_shown_last(session.output()));
  EXPECT_EQ(session.cursor_look().shape, 1) << "the terminal's own cursor shape";
  if (job.port_held) {
    EXPECT_NE(port_refusal(tester.pty_path()), "") << "the port was let go while stopped";
  }

  session.send("fg\r");
  // The whole screen again, the shell's lines gone, raw mode again.
  ASSERT_TRUE(session.wait_until(
      [&] { return !anywhere(session, "Stopped") && !anywhere(session, "$ fg"); }, start_timeout))
      << session.screen_dump();
  ASSERT_TRUE(session.wait_quiet(200ms, 5s));
  EXPECT_NE(session.row(1).find("Vosklar"), std::string::npos) << session.screen_dump();
  EXPECT_NE(session.row(37).find("HEX:"), std::string::npos) << session.screen_dump();
  EXPECT_TRUE(same_termios(session.termios_now(), taken))
      << "continued: " << describe(session.termios_now()) << "\ntaken:     " << describe(taken);
  job.finish(session);

  ASSERT_TRUE(session.wait_until([&] { return !vosklar_started_by(session.pid()); }, exit_timeout))
      << session.screen_dump();
  session.send("echo status=$?\r");
  EXPECT_TRUE(session.wait_until(
      [&] { return anywhere(session, "status=" + std::to_string(job.status)); }, start_timeout))
      << session.screen_dump();
  EXPECT_TRUE(same_termios(session.termios_now(), session.termios_before()));
  EXPECT_TRUE(session.cursor_look().visible);
  session.send("exit\r");
  EXPECT_EQ(session.wait_exit(exit_timeout), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drills, JobControlDrill,
    ::testing::Values(std::tuple{dash, stopped_idle},
                      std::tuple{dash, JobSituation{in_entry, true, accept_the_entry_then_quit, 0}},
                      std::tuple{dash, JobSituation{awaiting_echo, true, key_then_quit, 0}},
                      std::tuple{dash, JobSituation{collecting_reply, true, key_then_quit, 0}},
                      std::tuple{dash,
                                 JobSituation{{"FaultReport", "percent", bring_the_fault_report},
                                              false,
                                              answer_the_report,
                                              1}},
                      std::tuple{bash, stopped_idle}),
    [](const auto& test) {
      return std::string(std::get<0>(test.param).name) + "_" +
             std::get<1>(test.param).situation.name;
    });

// The console under bash, on a tester of its own, stopped by SIGTSTP: its pid.
pid_t start_and_stop_under_bash(TermSession& session, const TesterProcess& tester) {
  EXPECT_TRUE(session.wait_until([&] { return session.row(1).starts_with("$ "); }, start_timeout))
      << session.screen_dump();
  session.send("'" + vosklar_binary() + "' --port '" + tester.pty_path() + "'\r");
  wait_for_first_screen(session);
  const auto program = vosklar_started_by(session.pid());
  if (!program) return -1;
  ::kill(program->pid, SIGTSTP);
  EXPECT_TRUE(session.wait_until([&] { return anywhere(session, "Stopped"); }, start_timeout))
      << session.screen_dump();
  return program->pid;
}

// `kill %1` on a stopped console is SIGTERM, then SIGCONT with the console still in the
// background: it ends, the port free and the terminal as the shell has it, instead of stopping
// again on "tty output" as it took the terminal back, holding the tester as last set.
TEST(StoppedConsole, EndsOnTheShellsKill) {
  TesterProcess tester;
  TermSession session(bash.argv, SessionOptions{50, 80, {"PS1=$ ", "ENV="}});
  ASSERT_GT(start_and_stop_under_bash(session, tester), 0) << session.screen_dump();
  session.send("kill %1\r");
  ASSERT_TRUE(session.wait_until([&] { return !vosklar_started_by(session.pid()); }, exit_timeout))
      << "state " << vosklar_started_by(session.pid())->state << "\n"
      << session.screen_dump();
  EXPECT_EQ(port_refusal(tester.pty_path()), "");
  EXPECT_TRUE(same_termios(session.termios_now(), session.termios_before()));
  session.send("exit\r");
  EXPECT_EQ(session.wait_exit(exit_timeout), 0);
}

// Continued in the background (`bg`) it goes on without the terminal, neither stopped nor
// drawing over the shell; `fg` gives it the terminal back, repainted.
TEST(StoppedConsole, ContinuedInTheBackgroundTakesTheTerminalOnlyInTheForeground) {
  TesterProcess tester;
  TermSession session(bash.argv, SessionOptions{50, 80, {"PS1=$ ", "ENV="}});
  const pid_t pid = start_and_stop_under_bash(session, tester);
  ASSERT_GT(pid, 0) << session.screen_dump();
  session.send("bg\r");
  session.pump_for(500ms);
  const auto program = vosklar_started_by(session.pid());
  ASSERT_TRUE(program);
  EXPECT_NE(program->state, 'T') << session.screen_dump();
  EXPECT_TRUE(same_termios(session.termios_now(), session.termios_before()))
      << "the terminal taken from the background";
  // The shell's line for the job, "[1]+ ... &", is not drawn over.
  EXPECT_TRUE(anywhere(session, "' &")) << "drawn over the shell\n" << session.screen_dump();
  session.send("fg\r");
  // Repainted whole, the shell's lines gone.
  ASSERT_TRUE(session.wait_until(
      [&] { return !anywhere(session, "Stopped") && !anywhere(session, "$ fg"); }, start_timeout))
      << session.screen_dump();
  measure_then_quit(session);
  ASSERT_TRUE(session.wait_until([&] { return !vosklar_started_by(session.pid()); }, exit_timeout))
      << session.screen_dump();
  session.send("exit\r");
  EXPECT_EQ(session.wait_exit(exit_timeout), 0);
}

// True while the program waits for room on its terminal (in poll, where a signal reaches it,
// or in a write that blocks) rather than for a key or a byte (in ppoll).
bool waits_to_write(pid_t pid) {
#ifdef SYS_poll
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  calls >> number;
  return number == SYS_poll || number == SYS_write;
#else
  (void)pid;
  return true;
#endif
}

// Nobody reads the terminal: the repaints of a resized window pile up in the pty until the
// program's next write finds no room, and there it waits.
void stall_the_terminal(TermSession& session) {
  session.set_reading(false);
  for (int i = 0; i < 60; ++i) {
    session.resize(i % 2 == 0 ? 49 : 50, 80);
    session.pump_for(20ms);
  }
  session.pump_for(200ms);
}

class StalledTerminalDrill : public ::testing::TestWithParam<DrillSignal> {};

// A terminating signal still ends the program at once, frees the port and gives the terminal
// back; the picture the terminal had not yet shown makes room for the bytes that give it back.
TEST_P(StalledTerminalDrill, SignalIsActedOnAtOnceWhateverTheTerminalDoes) {
  TesterProcess tester;
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  wait_for_first_screen(session);
  stall_the_terminal(session);
  const auto program = vosklar_started_by(::getpid());
  ASSERT_TRUE(program);
  ASSERT_TRUE(waits_to_write(program->pid)) << "the drill did not fill the terminal";

  const TimePoint sent = Clock::now();
  session.kill(GetParam().number);
  const int status = session.wait_exit(exit_timeout);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent);
  ASSERT_EQ(status, 128 + GetParam().number) << "the program hangs in a write";
  std::printf("[ figure   ] %s to the end of the program on a stalled terminal: %.1f ms\n",
              GetParam().name, static_cast<double>(took.count()) / 1000.0);
  EXPECT_EQ(port_refusal(tester.pty_path()), "");

  session.set_reading(true);
  session.pump_for(200ms);
  expect_terminal_as_found(session);
}

INSTANTIATE_TEST_SUITE_P(Drills, StalledTerminalDrill,
                         ::testing::Values(DrillSignal{SIGTERM, "SIGTERM"},
                                           DrillSignal{SIGHUP, "SIGHUP"}),
                         [](const auto& test) { return std::string(test.param.name); });

// When the terminal reads again it gets every byte that was due, in order: the screen it ends
// up with is the program's picture, whole, and the program goes on.
TEST(DrillStalledTerminal, ReadingAgainGetsTheWholePictureInOrder) {
  TesterProcess tester;
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  wait_for_first_screen(session);
  stall_the_terminal(session);
  session.resize(50, 80);
  session.set_reading(true);
  ASSERT_TRUE(session.wait_quiet(300ms, 10s));
  EXPECT_NE(session.row(1).find("Vosklar"), std::string::npos) << session.screen_dump();
  EXPECT_NE(session.row(37).find("HEX:"), std::string::npos) << session.screen_dump();
  EXPECT_NE(session.row(6).find("200.0"), std::string::npos) << session.screen_dump();
  measure_then_quit(session);
  ASSERT_EQ(session.wait_exit(exit_timeout), 0) << session.screen_dump();
  expect_terminal_as_found(session);
}

// A file of the test's own under the temporary directory, gone when the test ends.
class TempFile {
 public:
  explicit TempFile(const std::string& name)
      : path_("/tmp/vosklar-drill-" + std::to_string(::getpid()) + "-" + name) {
    ::unlink(path_.c_str());
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  std::string contents() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void write(const std::string& text) const { std::ofstream(path_) << text; }

 private:
  std::string path_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A log begun before it held volts and milliamperes: it keeps its header and its shorter
// records, two of which fit beside the header in 512 bytes.
const std::string log_header =
    "time,command,anode_v,screen_v,grid_v,filament_v,anode_code,screen_code,grid_code,"
    "filament_code,anode1_v_raw,anode2_v_raw,screen1_v_raw,screen2_v_raw,screen_ma_raw,"
    "cathode1x_ma_raw,cathode5x_ma_raw,negative_v_raw,anode1_v,anode2_v,screen1_v,screen2_v,"
    "screen_ma,cathode1x_ma,cathode5x_ma,negative_v,point";

// F9, and the wait until `done` says that its reply is in. The simulated tester's replies are
// all alike: after the first, row 20 does not change, and the log or the status line tells.
void measure(TermSession& session, const std::function<bool()>& done) {
  ASSERT_NO_FATAL_FAILURE(send_and_wait(session, "F9", "0501FF018A00830166"));
  ASSERT_TRUE(session.wait_until(done, start_timeout)) << session.screen_dump();
  ASSERT_TRUE(session.wait_quiet(200ms, 5s));
}

int field_count(const std::string& line) {
  return static_cast<int>(std::count(line.begin(), line.end(), ',')) + 1;
}

// A file system with room for 512 bytes of log (a file-size limit stands in for it: past it the
// kernel takes what fits and refuses the rest, as a full disk does): the header and two records
// of the simulated tester fit, the third and the fourth are cut and taken out again, so that the
// log holds whole records only. The operator sees it at once on the status line; the end says
// how many were lost and is not a success.
TEST(DrillLog, RecordsTheDiskRefusesAreSaidAtOnceAndCountedAtTheEnd) {
  TempFile log("full.csv");
  log.write(log_header + "\n");
  TesterProcess tester;
  TermSession session({"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" --port \"$1\" --log \"$2\"",
                       vosklar_binary(), tester.pty_path(), log.path()});
  wait_for_first_screen(session);
  const std::vector<std::string> status_after{
      "", "", "1 measurement could not be written to the log: File too large",
      "2 measurements could not be written to the log: File too large"};
  for (std::size_t k = 0; k < status_after.size(); ++k) {
    const std::string& status = status_after[k];
    measure(session, [&] {
      return status.empty() ? lines_of(log.contents()).size() == k + 2
                            : session.row(50).find(status) == 0;
    });
    if (HasFatalFailure()) return;
    if (status.empty()) {
      EXPECT_EQ(session.row(50).find("measurement"), std::string::npos) << session.screen_dump();
    } else {
      EXPECT_EQ(session.row(50).find(status), 0u) << session.screen_dump();
    }
  }

  session.send_key("F11");
  ASSERT_EQ(session.wait_exit(exit_timeout), 3) << session.screen_dump();
  expect_terminal_as_found(session);
  // After the terminal was given back, on standard error (the same terminal here).
  const std::string count =
      "vosklar: 2 measurements could not be written to " + log.path() + ": File too large\r\n";
  ASSERT_NE(session.output().find(count), std::string::npos) << session.screen_dump();
  EXPECT_GT(session.output().find(count), session.output().rfind("\x1b[?25h"));
  const std::string text = log.contents();
  EXPECT_LT(text.size(), 512u);
  EXPECT_EQ(text.back(), '\n');
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0], log_header);
  EXPECT_EQ(field_count(lines[1]), 27);
  EXPECT_EQ(field_count(lines[2]), 27);
  EXPECT_EQ(lines[1].substr(29, 37), ",05,200,154,-4.5,6.3,511,394,131,358,") << lines[1];
}

// A log cut in the middle of a record (by hand, or by a disk that filled up) gets the next
// record on a line of its own, never glued to the cut one.
TEST(DrillLog, RecordAfterACutLineStandsOnItsOwnLine) {
  TempFile log("cut.csv");
  const std::string cut = "2026-12-31T09:00:00.000+00:00,05,200,154,-4.5,6.3,511,3";
  log.write(log_header + "\n" + cut);
  TesterProcess tester;
  TermSession session({vosklar_binary(), "--port", tester.pty_path(), "--log", log.path()});
  wait_for_first_screen(session);
  measure(session, [&] { return text_at(session, 20, 21, 34).find(' ') == std::string::npos; });
  if (HasFatalFailure()) return;
  session.send_key("F11");
  ASSERT_EQ(session.wait_exit(exit_timeout), 0) << session.screen_dump();
  const auto lines = lines_of(log.contents());
  ASSERT_EQ(lines.size(), 3u) << log.contents();
  EXPECT_EQ(lines[1], cut);
  EXPECT_EQ(field_count(lines[2]), 27) << lines[2];
}

// What cannot be a log ends the program before it touches the terminal: a FIFO nobody reads
// (opening it would wait for ever), a device, a file that is not a vosklar log.
struct NotALog {
  const char* name;
  void (*make)(const TempFile&);
  std::string reason;
};

void PrintTo(const NotALog& c, std::ostream* out) { *out << c.name; }

class RefusedLogDrill : public ::testing::TestWithParam<NotALog> {};

TEST_P(RefusedLogDrill, EndsWithStatus2BeforeTheTerminalIsTaken) {
  const NotALog& c = GetParam();
  TempFile file(std::string(c.name) + ".csv");
  c.make(file);
  TesterProcess tester;
  TermSession session({vosklar_binary(), "--port", tester.pty_path(), "--log", file.path()});
  ASSERT_EQ(session.wait_exit(exit_timeout), 2) << session.screen_dump();
  EXPECT_NE(session.output().find(file.path() + ": " + c.reason), std::string::npos)
      << session.output();
  EXPECT_TRUE(same_termios(session.termios_before(), session.termios_after()));
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "the terminal was touched";
  if (std::string(c.name) == "Foreign") {
    EXPECT_EQ(file.contents(), "name,value\nx,1\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drills, RefusedLogDrill,
    ::testing::Values(NotALog{"Fifo", [](const TempFile& f) { ::mkfifo(f.path().c_str(), 0600); },
                              "a FIFO, not a regular file"},
                      NotALog{"Foreign", [](const TempFile& f) { f.write("name,value\nx,1\n"); },
                              "not a vosklar log"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace vosklar::e2e
