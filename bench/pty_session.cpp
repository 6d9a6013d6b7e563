#include "pty_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vosklar::bench {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<char*> argument_vector(std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  return args;
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::uint32_t colour_key(const VTermColor& colour) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return 1u << 31;
  if (VTERM_COLOR_IS_INDEXED(&colour)) return (1u << 30) | colour.indexed.idx;
  return (static_cast<std::uint32_t>(colour.rgb.red) << 16) |
         (static_cast<std::uint32_t>(colour.rgb.green) << 8) | colour.rgb.blue;
}

long kb_field(const std::string& path, std::string_view name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':')
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace

double ms_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct PtySessionCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      static_cast<PtySession*>(user)->cursor_visible_ = value->boolean != 0;
    return 1;
  }
};

PtySession::PtySession(const std::vector<std::string>& argv, int rows, int columns)
    : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = &PtySessionCallbacks::settermprop;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);

  std::vector<std::string> arguments = argv;
  std::vector<char*> args = argument_vector(arguments);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  started_ = Clock::now();
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) fail("forkpty");
  if (pid_ == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("COLORTERM");
    ::unsetenv("TMUX");
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtySession::~PtySession() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  vterm_free(vt_);
}

TimePoint PtySession::send(std::string_view bytes) {
  const TimePoint at = Clock::now();
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      fail("write to the pty");
    }
  }
  return at;
}

void PtySession::pump(milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLIN)) {
    std::array<char, 16384> buffer;
    ssize_t n;
    while ((n = ::read(master_, buffer.data(), buffer.size())) > 0) {
      chunks_.push_back({Clock::now(), static_cast<std::size_t>(n)});
      output_.append(buffer.data(), static_cast<std::size_t>(n));
      vterm_input_write(vt_, buffer.data(), static_cast<std::size_t>(n));
    }
  }
  // The terminal's answers to queries go back to the program.
  std::array<char, 1024> reply;
  std::size_t n;
  while ((n = vterm_output_read(vt_, reply.data(), reply.size())) > 0) send({reply.data(), n});
  reap(false);
}

std::optional<TimePoint> PtySession::wait_until(const std::function<bool()>& pred,
                                                milliseconds timeout) {
  const TimePoint deadline = Clock::now() + timeout;
  pump(milliseconds(0));
  while (!pred()) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pump(std::min(left, milliseconds(20)));
  }
  return Clock::now();
}

void PtySession::settle(milliseconds quiet, milliseconds limit) {
  const TimePoint deadline = Clock::now() + limit;
  TimePoint last = Clock::now();
  std::size_t seen = output_.size();
  while (Clock::now() < deadline && Clock::now() - last < quiet) {
    pump(milliseconds(2));
    if (output_.size() != seen) {
      seen = output_.size();
      last = Clock::now();
    }
  }
}

void PtySession::pump_for(milliseconds duration) {
  const TimePoint deadline = Clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pump(std::min(left, milliseconds(20)));
  }
}

std::optional<TimePoint> PtySession::first_output_after(TimePoint t) const {
  for (auto it = chunks_.rbegin(); it != chunks_.rend() && it->at > t; ++it)
    if (std::next(it) == chunks_.rend() || std::next(it)->at <= t) return it->at;
  return std::nullopt;
}

std::optional<TimePoint> PtySession::last_output() const {
  if (chunks_.empty()) return std::nullopt;
  return chunks_.back().at;
}

std::string PtySession::row(int r) const { return text(r, 1, columns_); }

std::string PtySession::text(int r, int c, int n) const {
  std::string out;
  for (int col = c; col < c + n && col <= columns_; ++col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r - 1, col - 1}, &cell);
    append_utf8(out, cell.chars[0] == 0 ? ' ' : cell.chars[0]);
  }
  return out;
}

bool PtySession::background_is_ansi(int r, int c, int index) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
  return VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == index;
}

ScreenPicture PtySession::picture() const {
  ScreenPicture cells;
  for (int r = 0; r < rows_; ++r) {
    for (int c = 0; c < columns_; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
      cells.push_back({cell.chars[0], colour_key(cell.fg), colour_key(cell.bg)});
    }
  }
  return cells;
}

void PtySession::reap(bool block) {
  if (pid_ <= 0 || status_ >= 0) return;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) status_ = status;
}

bool PtySession::running() {
  reap(false);
  return status_ < 0;
}

int PtySession::finish(milliseconds timeout) {
  if (!wait_until([this] { return !running(); }, timeout)) return -1;
  return exit_code(status_);
}

void PtySession::kill(int signal_number) {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, signal_number);
}

void pump_all(const std::vector<PtySession*>& sessions, milliseconds duration) {
  const TimePoint deadline = Clock::now() + duration;
  std::vector<pollfd> fds;
  for (const PtySession* s : sessions) fds.push_back({s->master_, POLLIN, 0});
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::min(left, milliseconds(20)).count())) <= 0)
      continue;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents != 0) sessions[i]->pump(milliseconds(0));
  }
}

std::size_t glyphs_in(std::string_view output) {
  constexpr char esc = 0x1b;
  constexpr char bel = 0x07;
  std::size_t glyphs = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto byte = static_cast<unsigned char>(output[i]);
    if (byte != esc) {
      // Control characters move the cursor; continuation bytes belong to the glyph before.
      if (byte >= 0x20 && byte != 0x7f && (byte & 0xC0) != 0x80) ++glyphs;
      continue;
    }
    if (++i >= output.size()) break;
    const char kind = output[i];
    if (kind == '[') {
      // Parameters and intermediates up to the final byte.
      while (++i < output.size() && (output[i] < 0x40 || output[i] > 0x7e)) {
      }
    } else if (kind == ']' || kind == 'P') {
      // A string, ended by BEL or ESC backslash.
      while (++i < output.size() && output[i] != bel &&
             !(output[i] == esc && i + 1 < output.size() && output[i + 1] == '\\')) {
      }
      if (i < output.size() && output[i] == esc) ++i;
    } else if (kind == '(' || kind == ')' || kind == '#' || kind == ' ') {
      ++i;  // a character set or a line attribute: one more byte
    }
  }
  return glyphs;
}

TesterProcess::TesterProcess(const std::string& binary, const std::vector<std::string>& options) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
  std::vector<std::string> arguments{binary};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> args = argument_vector(arguments);
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], 1);
    ::setsid();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string line;
  std::array<char, 256> buffer;
  pollfd p{pipe_fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 5000) > 0) {
    const ssize_t n = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (n <= 0) break;
    line.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  const auto end = line.find('\n');
  if (end == std::string::npos) throw std::runtime_error("vosklar-tester named no pty");
  pty_path_ = line.substr(0, end);
}

TesterProcess::~TesterProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::int64_t cpu_time_ns(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream schedstat(dir + "/schedstat");
  std::int64_t on_cpu_ns = 0;
  if (schedstat >> on_cpu_ns) return on_cpu_ns;
  // Fields 14 and 15 of stat, after the command name in parentheses.
  std::ifstream stat_file(dir + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  std::int64_t utime = 0;
  std::int64_t stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return (utime + stime) * 1'000'000'000 / ::sysconf(_SC_CLK_TCK);
}

long status_kb(pid_t pid, std::string_view name) {
  return kb_field("/proc/" + std::to_string(pid) + "/status", name);
}

long smaps_kb(pid_t pid, std::string_view name) {
  return kb_field("/proc/" + std::to_string(pid) + "/smaps_rollup", name);
}

}  // namespace vosklar::bench
