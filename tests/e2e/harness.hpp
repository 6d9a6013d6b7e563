#pragma once
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vosklar::e2e {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A cell's colours as numbers of the PC text palette. `default_colour` stands for the
// terminal's own default (nothing set), `not_pc_colour` for an index or RGB value that no
// PC colour maps to.
struct PcColours {
  static constexpr int default_colour = -1;
  static constexpr int not_pc_colour = -2;
  int foreground = default_colour;
  int background = default_colour;
  friend bool operator==(const PcColours&, const PcColours&) = default;
};
std::string describe(const PcColours& colours);

// 1-based, as the program counts its screen.
struct CursorPosition {
  int row = 1;
  int column = 1;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// libvterm's numbers: 1 block, 2 underline, 3 bar.
struct CursorLook {
  bool visible = true;
  bool blink = true;
  int shape = 1;
  friend bool operator==(const CursorLook&, const CursorLook&) = default;
};

bool same_termios(const termios& a, const termios& b);
std::string describe(const termios& t);

struct SessionOptions {
  int rows = 50;
  int columns = 80;
  // "NAME=value" entries put into the child's environment on top of TERM=xterm-256color.
  std::vector<std::string> environment;
};

// One program running in a pseudo-terminal, its output fed into a libvterm screen that
// stands for the operator's terminal. Queries the program sends (cursor shape, device
// attributes) are answered by libvterm through the same pty. The time of every read is kept,
// for measurements from the operator's side.
class TermSession {
 public:
  explicit TermSession(std::vector<std::string> argv, const SessionOptions& options = {});
  ~TermSession();
  TermSession(const TermSession&) = delete;
  TermSession& operator=(const TermSession&) = delete;

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  pid_t pid() const { return pid_; }
  // Just before the program was started.
  TimePoint started() const { return started_; }

  // The cells of row r as UTF-8, every cell one character, never-written cells as blanks.
  std::string row(int r) const;
  // Columns c to c+n-1 of row r, each cell its first character.
  std::string text(int r, int c, int n) const;
  // The first character of a cell, 0 where nothing was written.
  std::uint32_t char_at(int r, int c) const;
  // All rows, numbered, for failure messages.
  std::string screen_dump() const;
  PcColours colours_at(int r, int c) const;
  // The cell is drawn in reverse video (its colours as the terminal's own swapped).
  bool reverse_at(int r, int c) const;
  CursorPosition cursor() const;
  CursorLook cursor_look() const { return look_; }
  bool alternate_screen() const { return alternate_screen_; }

  // Returns the time just before the bytes were written.
  TimePoint send(std::string_view bytes);
  // The bytes written to the terminal at once in one system call, from any thread, without
  // pumping the screen: a key pressed at the very moment another thread sees something.
  void press_now(std::string_view bytes) const;
  // F1..F12, Esc, Enter, Tab, Backspace, Up, Down, Left, Right, Home, End, Insert, Delete,
  // PageUp, PageDown as an xterm sends them. After Esc it waits long enough that the program
  // takes it as the Esc key, not the start of a sequence.
  void send_key(std::string_view name);

  // The user drags the window to a new size: the emulator's screen and the pty's size change,
  // and the program gets SIGWINCH.
  void resize(int rows, int columns);

  // Pumps the terminal until pred() holds or the time is up; true if it held.
  bool wait_until(const std::function<bool()>& pred, milliseconds timeout);
  // Pumps the terminal for the whole time (to see that something does not happen).
  void pump_for(milliseconds duration);
  // Pumps until the program has written nothing for `quiet`; false if that took past `limit`.
  bool wait_quiet(milliseconds quiet, milliseconds limit);
  // When the first read after `t` came in, and the last read.
  std::optional<TimePoint> first_output_after(TimePoint t) const;
  std::optional<TimePoint> last_output() const;

  bool running();
  // Exit status (128 + n after signal n), or -1 if the program still runs after timeout.
  int wait_exit(milliseconds timeout);
  void kill(int sig);

  // The terminal stops reading (a stalled ssh session, a paused tmux client) or reads again:
  // meanwhile the program's output stays in the pty, and every wait here only waits.
  void set_reading(bool reading) { reading_ = reading; }
  // The pty's line settings at this moment.
  termios termios_now() const;

  const termios& termios_before() const { return before_; }
  // Valid once wait_exit has seen the program end.
  const termios& termios_after() const { return after_; }
  // Every byte the program wrote to the terminal so far.
  const std::string& output() const { return output_; }

 private:
  void pump(milliseconds timeout);
  void write_master(std::string_view bytes);
  void reap(bool block);

  int rows_;
  int columns_;
  int master_ = -1;
  bool reading_ = true;
  // Held open so that the slave's termios outlive the program and can be read after it ended.
  int slave_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  CursorLook look_;
  bool alternate_screen_ = false;
  termios before_{};
  termios after_{};
  TimePoint started_;
  std::string output_;
  std::vector<TimePoint> reads_;

  friend struct TermSessionCallbacks;
  friend void pump_all(const std::vector<TermSession*>&, milliseconds);
};

// Keeps reading several programs at once for `duration`, so that none of them is held up by a
// full pseudo-terminal while another is watched.
void pump_all(const std::vector<TermSession*>& sessions, milliseconds duration);

// The simulated tester on a pty of its own. Its first line on standard output names the
// pty the program should open.
class TesterProcess {
 public:
  explicit TesterProcess(std::vector<std::string> arguments = {},
                         milliseconds start_timeout = milliseconds(5000));
  ~TesterProcess();
  TesterProcess(const TesterProcess&) = delete;
  TesterProcess& operator=(const TesterProcess&) = delete;

  const std::string& pty_path() const { return pty_path_; }
  // `signal_number` (SIGTERM unless told), then SIGKILL if it does not end within the timeout;
  // returns the exit status (128 + n after signal n).
  int stop(milliseconds timeout = milliseconds(2000), int signal_number = SIGTERM);
  // The exit status once it has ended by itself, or -1 if it still runs after the timeout.
  int wait_exit(milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int status_ = -1;
  std::string pty_path_;
};

// The path of the built binaries.
std::string vosklar_binary();
std::string tester_binary();

// A run with no terminal at all: standard input from /dev/null, the outputs into files in
// `dir`; killed after `timeout`, sent `signal_number` after `signal_after_ms` when that is set.
struct Headless {
  int status = -1;  // 128 + n after signal n
  std::string out;
  std::string err;
};
// `argv` whole, the program first.
Headless run_program_headless(const std::vector<std::string>& argv, const std::string& dir,
                              const std::vector<std::string>& environment = {},
                              milliseconds timeout = milliseconds(60'000), int signal_after_ms = 0,
                              int signal_number = SIGTERM);
// A sweep with no terminal, started and left running: its standard output and error in the
// files "stdout" and "stderr" of `dir`. Killed at the end if it still runs.
class HeadlessSweep {
 public:
  HeadlessSweep(const std::string& dir, std::vector<std::string> args);
  ~HeadlessSweep();
  HeadlessSweep(const HeadlessSweep&) = delete;
  HeadlessSweep& operator=(const HeadlessSweep&) = delete;

  pid_t pid() const { return pid_; }
  // Exit status (128 + n after signal n), or -1 if it still runs after the timeout.
  int wait_exit(milliseconds timeout);
  std::string err() const { return contents("stderr"); }
  std::string contents(const std::string& name) const;
  // Waits until the file holds `text`.
  bool wait_for(const std::string& name, const std::string& text, milliseconds timeout);

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// vosklar with `args`.
Headless run_headless(const std::vector<std::string>& args, const std::string& dir,
                      const std::vector<std::string>& environment = {},
                      milliseconds timeout = milliseconds(60'000), int signal_after_ms = 0,
                      int signal_number = SIGTERM);

}  // namespace vosklar::e2e
