#pragma once
// A program in a pseudo-terminal behind a libvterm screen, with the time every piece of its
// output was read, for measurements of the whole program from the operator's side.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace vosklar::bench {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;

double ms_between(TimePoint from, TimePoint to);

// One read from the master: when it came and how many bytes.
struct Chunk {
  TimePoint at;
  std::size_t bytes;
};

// What one cell shows, enough to tell a changed cell from an unchanged one.
struct CellLook {
  std::uint32_t ch = 0;
  std::uint32_t fg = 0;
  std::uint32_t bg = 0;
  friend bool operator==(const CellLook&, const CellLook&) = default;
};
using ScreenPicture = std::vector<CellLook>;

class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, int rows = 50, int columns = 80);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  pid_t pid() const { return pid_; }
  // Just before the fork.
  TimePoint started() const { return started_; }

  // Writes to the program's keyboard; the time just before the write.
  TimePoint send(std::string_view bytes);
  // Reads what the program wrote, waiting up to `timeout` for the first byte.
  void pump(milliseconds timeout);
  // Pumps until pred() holds: the time the output that made it hold had been taken in.
  std::optional<TimePoint> wait_until(const std::function<bool()>& pred, milliseconds timeout);
  // Pumps until nothing has come for `quiet` (or `limit` passed).
  void settle(milliseconds quiet, milliseconds limit = milliseconds(5000));
  void pump_for(milliseconds duration);

  std::size_t bytes_out() const { return output_.size(); }
  // Everything the program wrote, from byte `from` on.
  std::string_view output_since(std::size_t from) const {
    return std::string_view(output_).substr(from);
  }
  // The first read after `t`, if there was one.
  std::optional<TimePoint> first_output_after(TimePoint t) const;
  std::optional<TimePoint> last_output() const;

  // Row r (1-based) as UTF-8, never-written cells as blanks.
  std::string row(int r) const;
  // Columns c to c+n-1 of row r; every cell one character (the screen's glyphs are narrow).
  std::string text(int r, int c, int n) const;
  bool background_is_ansi(int r, int c, int index) const;
  bool cursor_visible() const { return cursor_visible_; }
  ScreenPicture picture() const;

  bool running();
  // The exit status (128 + n after signal n), or -1 if it still runs after the timeout.
  int finish(milliseconds timeout);
  void kill(int signal_number);

 private:
  void reap(bool block);

  int rows_;
  int columns_;
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  TimePoint started_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  std::string output_;
  std::vector<Chunk> chunks_;

  friend struct PtySessionCallbacks;
  friend void pump_all(const std::vector<PtySession*>&, milliseconds);
};

// Keeps reading several programs at once for `duration`, so that none of them is held up by a
// full pseudo-terminal while another is watched.
void pump_all(const std::vector<PtySession*>& sessions, milliseconds duration);

// The characters a stretch of terminal output puts on the screen: what is left once the
// escape sequences and control characters are taken out, a UTF-8 sequence counting once.
std::size_t glyphs_in(std::string_view output);

// vosklar-tester on a pseudo-terminal of its own; the path it names is for `--port`.
class TesterProcess {
 public:
  explicit TesterProcess(const std::string& binary, const std::vector<std::string>& options = {});
  ~TesterProcess();
  TesterProcess(const TesterProcess&) = delete;
  TesterProcess& operator=(const TesterProcess&) = delete;
  const std::string& pty_path() const { return pty_path_; }

 private:
  pid_t pid_ = -1;
  std::string pty_path_;
};

// The processor time a running process has used, in nanoseconds: the scheduler's own count
// where the kernel gives it, else user plus system time in clock ticks.
std::int64_t cpu_time_ns(pid_t pid);
// A "Name:  value kB" line of /proc/<pid>/status, in kB; -1 when there is none.
long status_kb(pid_t pid, std::string_view name);
// A "Name:  value kB" line of /proc/<pid>/smaps_rollup, in kB; -1 when there is none.
long smaps_kb(pid_t pid, std::string_view name);

}  // namespace vosklar::bench
