/*
 * Starts programs for end-to-end tests and lets a test watch them as an operator or a script
 * would. A TermSession forks its program onto a pseudo-terminal and feeds what it writes into a
 * libvterm screen. That reading is done in pump, which the waits, send and resize call, so the
 * screen queries show the state as of the last pump. The tester is started with a pipe from which
 * its pty path is read, and the headless runs write into files instead of a terminal. Each child's
 * end is collected once and its status kept, because its pid may belong to another process
 * afterwards.
 */
#include "e2e/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "support/temp_folder.hpp"
#include "support/vga_palette.hpp"

namespace vosklar::e2e {

namespace {

// The programs read the user's config file and valve list under XDG_CONFIG_HOME; a developer's
// own (a bench's port, a log) would change what every drill sees. Every program this suite
// starts gets a config home that holds nothing, unless a test names one of its own.
[[maybe_unused]] const int empty_config_home =
    ::setenv("XDG_CONFIG_HOME", "/nonexistent/vosklar-e2e-config", 1);
// Nor may a test keep its valves in the developer's own inventory: the programs it starts keep
// theirs in a folder of the test's own, gone when it ends. A folder that cannot be made would do
// for an ordinary user, but root makes it (under /, say) and leaves it there.
const testing::TempFolder data_home;
// Must stay below data_home: objects of one source file are initialised in the order they are
// defined, and the path has to exist first. Children inherit the variable through fork.
[[maybe_unused]] const int own_data_home = ::setenv("XDG_DATA_HOME", data_home.path.c_str(), 1);

// Reads errno, so call it straight after the system call that failed, before anything else can
// change it.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Keeps descriptors from leaking into programs started later; a stray copy of a pty or pipe end
// would hold it open after its owner closed it. The other descriptor flags are read first and
// kept.
void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// What execv takes: pointers into `argv`, ended by a null pointer.
std::vector<char*> argument_vector(std::vector<std::string>& argv) {
  // The pointers stay good only while `argv` lives and is not changed.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  return args;
}

using vosklar::testing::vga_palette;

// ANSI numbers red as bit 0 and blue as bit 2; the PC the other way round.
int ansi_to_pc(int ansi) { return (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); }

// The default test comes first because libvterm marks a default colour with a flag on top of an
// ordinary index or RGB value. Without it a cell with nothing set would be reported as a definite
// colour.
int pc_colour(const VTermColor& colour, bool is_foreground) {
  if (is_foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return PcColours::default_colour;
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    int index = colour.indexed.idx;
    // Indexes 0 to 15 are the ANSI colours: 3 (red and green bits) becomes 4 | 2 = 6. An index
    // from 16 up is not looked up in the palette, even if it would look the same.
    return index < 16 ? ansi_to_pc(index) : PcColours::not_pc_colour;
  }
  // An RGB colour has to match a palette entry exactly in all three parts; a near miss is reported
  // as no PC colour.
  for (int pc = 0; pc < 16; ++pc) {
    const auto& rgb = vga_palette[static_cast<std::size_t>(pc)];
    if (colour.rgb.red == rgb[0] && colour.rgb.green == rgb[1] && colour.rgb.blue == rgb[2])
      return pc;
  }
  return PcColours::not_pc_colour;
}

// The lead byte tells the length and each further byte carries six bits. U+2500 takes three: 0xE0
// | 2 = E2, 0x80 | 0x14 = 94, 0x80 | 0 = 80.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The sequences are fixed and do not follow modes the program switches on: Up is sent as Esc [ A
// even if application cursor keys were asked for.
const std::map<std::string_view, std::string_view>& xterm_keys() {
  static const std::map<std::string_view, std::string_view> keys{
      {"F1", "\x1bOP"},      {"F2", "\x1bOQ"},        {"F3", "\x1bOR"},      {"F4", "\x1bOS"},
      {"F5", "\x1b[15~"},    {"F6", "\x1b[17~"},      {"F7", "\x1b[18~"},    {"F8", "\x1b[19~"},
      {"F9", "\x1b[20~"},    {"F10", "\x1b[21~"},     {"F11", "\x1b[23~"},   {"F12", "\x1b[24~"},
      {"Esc", "\x1b"},       {"Enter", "\r"},         {"Tab", "\t"},         {"Backspace", "\x7f"},
      {"Up", "\x1b[A"},      {"Down", "\x1b[B"},      {"Right", "\x1b[C"},   {"Left", "\x1b[D"},
      {"Home", "\x1b[H"},    {"End", "\x1b[F"},       {"Insert", "\x1b[2~"}, {"Delete", "\x1b[3~"},
      {"PageUp", "\x1b[5~"}, {"PageDown", "\x1b[6~"},
  };
  return keys;
}

// Well over any Esc wait a program may reasonably use (the console's is 100 ms).
constexpr milliseconds esc_settle{250};

// Turns a raw waitpid status into what a shell would report: exit 3 gives 3, death by SIGTERM (15)
// gives 143.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string describe(const PcColours& colours) {
  return std::to_string(colours.foreground) + " on " + std::to_string(colours.background);
}

// Compares field by field, not the structs as raw memory, so padding bytes cannot make equal
// settings look different.
bool same_termios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_line == b.c_line &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe(const termios& t) {
  char text[160];
  std::snprintf(text, sizeof text, "iflag %o oflag %o cflag %o lflag %o ispeed %u ospeed %u cc",
                t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, cfgetispeed(&t), cfgetospeed(&t));
  std::string out = text;
  // Control characters are written as decimal numbers in c_cc order, since many of them are not
  // printable.
  for (cc_t c : t.c_cc) out += ' ' + std::to_string(c);
  return out;
}

// libvterm is a C library and wants a plain function, so the session comes in as the `user`
// pointer set in the constructor. Being a friend, this struct may write the private members. It
// runs inside vterm_input_write, that is, during a pump.
struct TermSessionCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<TermSession*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE:
        session->look_.visible = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORBLINK:
        session->look_.blink = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORSHAPE:
        session->look_.shape = value->number;
        break;
      case VTERM_PROP_ALTSCREEN:
        session->alternate_screen_ = value->boolean != 0;
        break;
      default:
        break;
    }
    return 1;
  }
};

// The order matters: the emulator and the pty, with its size, are ready and the untouched line
// settings are saved before the fork, so the program cannot run ahead of any of it.
TermSession::TermSession(std::vector<std::string> argv, const SessionOptions& options)
    : rows_(options.rows), columns_(options.columns) {
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer and not a copy. It also keeps `this`, so a session
  // must stay at one address for its whole life.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = &TermSessionCallbacks::settermprop;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // Like xterm: a program that switched to the alternate screen would lose its last picture.
  vterm_screen_enable_altscreen(screen_, 1);
  // Comes after the callbacks are registered, so the cursor properties set by the reset reach
  // look_ too.
  vterm_screen_reset(screen_, 1);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) fail("openpty");
  set_cloexec(master_);
  // The child still gets its terminal: login_tty duplicates the slave onto descriptors 0 to 2, and
  // the duplicates do not carry the close-on-exec flag.
  set_cloexec(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // On Linux the master reports the slave's line settings. Taken before the fork, they cannot
  // include anything the program changed.
  if (::tcgetattr(master_, &before_) != 0) fail("tcgetattr");

  std::vector<char*> args = argument_vector(argv);

  started_ = Clock::now();
  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  // The child must never return from here into the test's code. It ends with 126 if the terminal
  // cannot be set up and 127 if the program cannot be executed, and wait_exit reports these like
  // any other exit code.
  if (pid_ == 0) {
    ::close(master_);
    if (::login_tty(slave_) != 0) ::_exit(126);
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("COLORTERM");
    ::unsetenv("TMUX");
    // Applied after the settings above, so a test can put COLORTERM back or replace TERM. An entry
    // without '=' sets that name to an empty value.
    for (const auto& entry : options.environment) {
      auto eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), eq == std::string::npos ? "" : entry.c_str() + eq + 1,
               1);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
}

// A program still running is killed and then waited for; SIGKILL cannot be caught, so the blocking
// reap does not hang on a program that ignores signals.
TermSession::~TermSession() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  vterm_free(vt_);
}

// Collects the child at most once. A raw wait status is never negative here, so status_ < 0 means
// that no end has been seen yet. With `block` false it returns at once if the program still runs.
void TermSession::reap(bool block) {
  if (pid_ <= 0 || status_ >= 0) return;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) status_ = status;
}

// The master is non-blocking, so a program that is slow to read its input shows up as EAGAIN. Each
// retry waits up to 50 ms for room; the call returns once every byte is written and throws on
// other errors.
void TermSession::write_master(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      fail("write to pty");
    }
  }
}

termios TermSession::termios_now() const {
  termios now{};
  if (::tcgetattr(master_, &now) != 0) fail("tcgetattr");
  return now;
}

// One step of the terminal: take in output, answer queries, notice the program's end. The timeout
// limits only the wait for the first output; once some is there, pump drains it and returns early.
void TermSession::pump(milliseconds timeout) {
  // A stalled terminal leaves the output in the pty but still uses up the time and still notices
  // the program's end.
  if (!reading_) {
    ::poll(nullptr, 0, static_cast<int>(timeout.count()));
    reap(false);
    return;
  }
  pollfd p{master_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready > 0 && (p.revents & POLLIN)) {
    char buffer[8192];
    ssize_t n;
    // Ends when a read brings nothing more, which on the non-blocking master is normally EAGAIN.
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) {
      // One time for each read, not each byte. They are appended in clock order, which the binary
      // search in first_output_after relies on.
      reads_.push_back(Clock::now());
      output_.append(buffer, static_cast<std::size_t>(n));
      vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    }
  }
  char reply[1024];
  // While parsing, libvterm queues its answers to queries. Written to the master, they reach the
  // program as if typed, so a program waiting for one would stall without this loop.
  std::size_t n;
  while ((n = vterm_output_read(vt_, reply, sizeof reply)) > 0) write_master({reply, n});
  reap(false);
}

// Pumps once before the first test, so even a zero timeout sees output that is already there.
// Steps of at most 20 ms make sure pred is asked again when the program is silent.
bool TermSession::wait_until(const std::function<bool()>& pred, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  pump(milliseconds(0));
  while (!pred()) {
    // Rounds down to whole milliseconds: with 0.6 ms left the count is 0 and the wait ends.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pump(std::min(left, milliseconds(20)));
  }
  return true;
}

// The loop is needed because a single pump returns as soon as output comes, not when the time is
// up.
void TermSession::pump_for(milliseconds duration) {
  auto deadline = Clock::now() + duration;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pump(std::min(left, milliseconds(20)));
  }
}

// Growth of output_ restarts the quiet period: with `quiet` at 50 ms and the last bytes read after
// 30 ms, it returns true after about 80 ms. While reading is switched off output_ cannot grow, so
// that counts as quiet.
bool TermSession::wait_quiet(milliseconds quiet, milliseconds limit) {
  const TimePoint deadline = Clock::now() + limit;
  TimePoint still_since = Clock::now();
  std::size_t seen = output_.size();
  while (Clock::now() - still_since < quiet) {
    if (Clock::now() >= deadline) return false;
    pump(milliseconds(2));
    if (output_.size() != seen) {
      seen = output_.size();
      still_since = Clock::now();
    }
  }
  return true;
}

// Strictly later than `t`, so with the time returned by send it gives the first read after that
// key was sent.
std::optional<TimePoint> TermSession::first_output_after(TimePoint t) const {
  const auto later = std::upper_bound(reads_.begin(), reads_.end(), t);
  if (later == reads_.end()) return std::nullopt;
  return *later;
}

std::optional<TimePoint> TermSession::last_output() const {
  if (reads_.empty()) return std::nullopt;
  return reads_.back();
}

// A single poll watches all the masters, so output from one program wakes it at once. Each ready
// session is pumped with no wait, which keeps one from delaying the rest. The sessions must
// outlive the call.
void pump_all(const std::vector<TermSession*>& sessions, milliseconds duration) {
  const TimePoint deadline = Clock::now() + duration;
  std::vector<pollfd> fds;
  fds.reserve(sessions.size());
  for (const TermSession* s : sessions) fds.push_back({s->master_, POLLIN, 0});
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    const int wait_ms = static_cast<int>(std::min(left, milliseconds(20)).count());
    if (::poll(fds.data(), fds.size(), wait_ms) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents != 0) sessions[i]->pump(milliseconds(0));
  }
}

// Reaps first, so the answer is fresh even if nothing has pumped for a while.
bool TermSession::running() {
  reap(false);
  return status_ < 0;
}

// Pumps while it waits, or a program with much to say would block on a full pty and never end. The
// status is kept, so a later call gives the same code.
int TermSession::wait_exit(milliseconds timeout) {
  if (!wait_until([this] { return !running(); }, timeout)) return -1;
  // What the program wrote just before it ended is still in the pty.
  pump(milliseconds(0));
  // Works after the program has gone because slave_ is still open here.
  if (::tcgetattr(master_, &after_) != 0) fail("tcgetattr");
  return exit_code(status_);
}

// Does nothing once the program has been reaped, as its pid may have been given to another
// process.
void TermSession::kill(int sig) {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, sig);
}

// The time is taken before the write, so a delay measured from it includes the write itself.
TimePoint TermSession::send(std::string_view bytes) {
  const TimePoint at = Clock::now();
  write_master(bytes);
  pump(milliseconds(0));
  return at;
}

// Touches no member but the descriptor, which is what lets another thread call it. Nothing is
// retried: bytes the pty has no room for are lost.
void TermSession::press_now(std::string_view bytes) const {
  [[maybe_unused]] const ssize_t ignored = ::write(master_, bytes.data(), bytes.size());
}

void TermSession::send_key(std::string_view name) {
  auto it = xterm_keys().find(name);
  // A misspelt name throws, so a test cannot go on as if the key had been sent.
  if (it == xterm_keys().end()) throw std::invalid_argument("no such key: " + std::string(name));
  send(it->second);
  // Up is sent as Esc [ A, so an Esc with a typed [ close behind would look like the start of an
  // arrow key. The pause keeps reading the program's output.
  if (name == "Esc") pump_for(esc_settle);
}

std::string TermSession::row(int r) const {
  std::string text;
  for (int c = 0; c < columns_; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r - 1, c}, &cell);
    // The right half of a wide glyph has no character of its own.
    if (cell.chars[0] == 0xFFFFFFFFu) continue;
    // A blank keeps the later columns in their place.
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    // A cell holds its base character followed by any combining marks; a zero ends the list unless
    // the array is full.
    for (std::uint32_t ch : cell.chars) {
      if (ch == 0) break;
      append_utf8(text, ch);
    }
  }
  return text;
}

std::uint32_t TermSession::char_at(int r, int c) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
  return cell.chars[0];
}

// Stops at the right edge: on 80 columns, text(1, 78, 5) gives the three cells 78 to 80.
std::string TermSession::text(int r, int c, int n) const {
  std::string out;
  for (int col = c; col < c + n && col <= columns_; ++col) {
    const std::uint32_t ch = char_at(r, col);
    append_utf8(out, ch == 0 ? ' ' : ch);
  }
  return out;
}

// The bars at both ends of a row make trailing blanks visible.
std::string TermSession::screen_dump() const {
  std::string dump;
  for (int r = 1; r <= rows_; ++r) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d|", r);
    dump += label + row(r) + "|\n";
  }
  return dump;
}

// Gives the pair as it is seen, so reverse video swaps it. A reversed cell with both colours at
// default still reads default on default; reverse_at tells it from a plain one.
PcColours TermSession::colours_at(int r, int c) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
  PcColours colours{pc_colour(cell.fg, true), pc_colour(cell.bg, false)};
  if (cell.attrs.reverse) std::swap(colours.foreground, colours.background);
  return colours;
}

bool TermSession::reverse_at(int r, int c) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
  return cell.attrs.reverse != 0;
}

// Pending output is pumped first, as it was written for the old size. The emulator changes before
// the pty does, so what the program redraws on SIGWINCH meets a screen of the new size.
void TermSession::resize(int rows, int columns) {
  pump(milliseconds(0));
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vt_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) fail("TIOCSWINSZ");
}

CursorPosition TermSession::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

// Returns only once the tester has named its pty, so pty_path can be used straight away.
TesterProcess::TesterProcess(std::vector<std::string> arguments, milliseconds start_timeout) {
  int pipe_fds[2];
  // Close-on-exec keeps the pipe out of other programs. The child writes through the duplicate on
  // descriptor 1; with the parent's write end closed, the read below sees end of file if the
  // tester dies early.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe");
  std::vector<std::string> argv{tester_binary()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args = argument_vector(argv);

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(pipe_fds[1], 1);
    ::setsid();
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  stdout_ = pipe_fds[0];

  std::string line;
  auto deadline = Clock::now() + start_timeout;
  // A read may bring only part of the line, so the pieces are gathered until a newline. Timeout,
  // end of file and read errors all leave without one, which is the failure handled below.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    pollfd p{stdout_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char ch[256];
    ssize_t n = ::read(stdout_, ch, sizeof ch);
    if (n <= 0) break;
    line.append(ch, static_cast<std::size_t>(n));
  }
  auto end = line.find('\n');
  if (end == std::string::npos) {
    // A destructor does not run for an object whose constructor throws, so the process and the
    // pipe are released by hand.
    stop(milliseconds(500));
    ::close(stdout_);
    throw std::runtime_error("the tester named no pty; it said: \"" + line + "\"");
  }
  pty_path_ = line.substr(0, end);
  if (!pty_path_.empty() && pty_path_.back() == '\r') pty_path_.pop_back();
}

TesterProcess::~TesterProcess() {
  stop();
  if (stdout_ >= 0) ::close(stdout_);
}

// Checks the child before the clock, so a zero timeout still notices one that has ended. The kept
// status stops a later stop() from sending a signal.
int TesterProcess::wait_exit(milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + timeout;
  while (status_ < 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    if (Clock::now() >= deadline) return -1;
    ::poll(nullptr, 0, 20);
  }
  return exit_code(status_);
}

// May be called again, as the destructor does: once the status is known it is returned and nothing
// is signalled. A tester that had to be killed gives 128 + 9 = 137.
int TesterProcess::stop(milliseconds timeout, int signal_number) {
  if (pid_ <= 0) return -1;
  if (status_ >= 0) return exit_code(status_);
  ::kill(pid_, signal_number);
  auto deadline = Clock::now() + timeout;
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    ::poll(nullptr, 0, 10);
  }
  status_ = status;
  return exit_code(status_);
}

std::string vosklar_binary() { return VOSKLAR_BIN; }
std::string tester_binary() { return VOSKLAR_TESTER_BIN; }

namespace {

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string file_text(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace

Headless run_program_headless(const std::vector<std::string>& args, const std::string& dir,
                              const std::vector<std::string>& environment, milliseconds timeout,
                              int signal_after_ms, int signal_number) {
  const std::string out_path = dir + "/stdout";
  const std::string err_path = dir + "/stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // putenv keeps the pointer and not a copy; that is enough, as the strings live in the child
    // until execv.
    for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Headless result;
  const auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  int raw = 0;
  for (;;) {
    if (::waitpid(pid, &raw, WNOHANG) == pid) break;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Sent once at most, and 0 means no signal. The program may then finish in its own way, within
    // a timeout still counted from the start.
    if (signal_after_ms > 0 && !signalled && elapsed > milliseconds(signal_after_ms)) {
      ::kill(pid, signal_number);
      signalled = true;
    }
    if (elapsed > timeout) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      break;
    }
    ::usleep(10'000);
  }
  // waitpid was not asked to report stops, so a child that did not exit was ended by a signal.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  result.out = file_text(out_path);
  result.err = file_text(err_path);
  return result;
}

Headless run_headless(const std::vector<std::string>& args, const std::string& dir,
                      const std::vector<std::string>& environment, milliseconds timeout,
                      int signal_after_ms, int signal_number) {
  std::vector<std::string> argv{vosklar_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program_headless(argv, dir, environment, timeout, signal_after_ms, signal_number);
}

// The parent returns at once and everything below runs in the child. The child creates the output
// files, so they may not exist yet when the constructor returns.
HeadlessSweep::HeadlessSweep(const std::string& dir, std::vector<std::string> args) : dir_(dir) {
  pid_ = ::fork();
  if (pid_ != 0) return;
  ::setsid();
  ::dup2(::open("/dev/null", O_RDONLY), 0);
  ::dup2(::open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
  ::dup2(::open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
  std::string binary = vosklar_binary();
  std::vector<char*> argv{binary.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// A sweep that ended without wait_exit seeing it still holds its pid, so the kill hits no other
// process and the wait collects it.
HeadlessSweep::~HeadlessSweep() {
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// status_ holds the finished exit code here, not the raw wait status the other classes keep. A
// zero timeout only returns what is already known.
int HeadlessSweep::wait_exit(milliseconds timeout) {
  for (auto deadline = Clock::now() + timeout; status_ < 0 && Clock::now() < deadline;) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_)
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    else
      ::usleep(10'000);
  }
  return status_;
}

// Reads the whole file anew on each call; a missing one gives an empty string.
std::string HeadlessSweep::contents(const std::string& name) const {
  std::ifstream in(dir_ + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Searches the whole file each time, so text written in pieces is found once it is complete. It
// does not look at whether the sweep still runs.
bool HeadlessSweep::wait_for(const std::string& name, const std::string& text,
                             milliseconds timeout) {
  for (auto deadline = Clock::now() + timeout; Clock::now() < deadline; ::usleep(10'000))
    if (contents(name).find(text) != std::string::npos) return true;
  return false;
}

}  // namespace vosklar::e2e
