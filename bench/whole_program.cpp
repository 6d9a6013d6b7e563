// The whole program as the operator meets it, through a pseudo-terminal and a libvterm screen:
// processor time while idle (beside a cycle that never pauses), what it writes to the terminal,
// key to screen, F9 to the measurement against vosklar-tester, start to first screen, and peak
// resident memory. Prints one table; `--quick` takes fewer samples for a trial run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "measures.hpp"

namespace vosklar::bench {
namespace {

using namespace std::chrono_literals;
using e2e::TermSession;
using e2e::TesterProcess;

// VOSKLAR_BIN in the environment measures another build of the console (an older one, for a
// before-and-after figure).
const std::string vosklar_bin =
    std::getenv("VOSKLAR_BIN") != nullptr ? std::getenv("VOSKLAR_BIN") : VOSKLAR_BIN;
const std::string spin_bin = SPIN_REFERENCE_BIN;
const std::string f9_exchange_bin = F9_EXCHANGE_BIN;

struct Samples {
  int first_screens = 20;
  int idle_seconds = 10;
  int keys = 300;
  int measurements = 20;
};

// xterm's bytes for the keys used here.
namespace keys {
constexpr std::string_view f1 = "\x1bOP";
constexpr std::string_view f7 = "\x1b[18~";
constexpr std::string_view f9 = "\x1b[20~";
constexpr std::string_view f11 = "\x1b[23~";
constexpr std::string_view backspace = "\x7f";
constexpr std::string_view enter = "\r";
}  // namespace keys

// Where the program shows things (1-based rows and columns).
namespace layout {
constexpr int setpoint_row = 6;
constexpr int anode_column = 11;
constexpr int echo_row = 18;
constexpr int first_echo_column = 21;  // character k of a frame echoes in column 20 + k
constexpr int reply_row = 20;
constexpr int reply_column = 21;
constexpr std::array<int, 4> field_columns{11, 28, 43, 62};
constexpr int hex_rows[2] = {29, 37};  // fields 1-4 and 5-8 as received
constexpr int pc_blue = 1;
}  // namespace layout

// The line: 10 bits a character at 2400 baud, an 18-character frame with a 5 ms pause after
// each character, a 34-character reply, and the time the simulated tester inside the program
// takes to measure before it answers (vosklar-tester here is told to answer at once).
constexpr double byte_ms = 10 * 1000.0 / 2400.0;
constexpr int frame_length = 18;
constexpr int reply_length = 34;
constexpr double pause_after_char_ms = 5.0;
constexpr double tester_measure_ms = 20.0;

// Targets of the program. An F9 at the line's pace: 18 characters out, 18 echoes and 34 reply
// characters (70 x 4.1667 ms), plus 18 pauses, 381.7 ms.
constexpr double idle_target_percent = 0.5;
constexpr double key_target_p99_ms = 5.0;
constexpr double nominal_f9_ms =
    (2 * frame_length + reply_length) * byte_ms + frame_length * pause_after_char_ms;
constexpr double f9_tolerance = 0.05;
constexpr double first_screen_target_ms = 20.0;
constexpr double rss_target_kb = 4096.0;

struct Summary {
  double median = 0;
  double p99 = 0;
  double min = 0;
  double max = 0;
  std::size_t n = 0;
};

// Nearest-rank percentiles.
Summary summarise(std::vector<double> values) {
  Summary s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto rank = [&](double p) {
    const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(at, 1, values.size()) - 1];
  };
  s.median = rank(0.5);
  s.p99 = rank(0.99);
  s.min = values.front();
  s.max = values.back();
  s.n = values.size();
  return s;
}

std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

struct Row {
  std::string measure;
  std::string result;
  std::string target;
  std::string reference;
  std::string verdict;  // "met", "MISSED" or "-" where there is no target
};
std::vector<Row> table;

void add(Row row) {
  std::printf("  %s: %s\n", row.measure.c_str(), row.result.c_str());
  std::fflush(stdout);
  table.push_back(std::move(row));
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

void require(bool ok, const std::string& what, const TermSession& session) {
  if (ok) return;
  throw std::runtime_error(what + "; the screen shows:\n" + session.screen_dump());
}

// Pumps until pred() holds: the moment it was seen to hold.
std::optional<TimePoint> shown_at(TermSession& session, const std::function<bool()>& pred,
                                  milliseconds timeout) {
  if (!session.wait_until(pred, timeout)) return std::nullopt;
  return Clock::now();
}

// What every cell shows and in which colours, to tell the cells a step changed.
struct CellLook {
  std::uint32_t ch;
  e2e::PcColours colours;
  friend bool operator==(const CellLook&, const CellLook&) = default;
};
using ScreenPicture = std::vector<CellLook>;

ScreenPicture picture(const TermSession& session) {
  ScreenPicture cells;
  for (int r = 1; r <= session.rows(); ++r)
    for (int c = 1; c <= session.columns(); ++c)
      cells.push_back({session.char_at(r, c), session.colours_at(r, c)});
  return cells;
}

// The fixed text, the built-in setpoints and the last cell drawn in the start colours.
bool first_screen_complete(const TermSession& s) {
  return s.row(1).find("Vosklar") != std::string::npos &&
         s.text(layout::setpoint_row, layout::anode_column, 5) == "200.0" &&
         s.text(9, 62, 4) == "0166" && s.text(37, 1, 4) == "HEX:" &&
         s.colours_at(50, 80).background == layout::pc_blue && !s.cursor_look().visible;
}

void wait_first_screen(TermSession& session) {
  require(shown_at(
              session, [&] { return first_screen_complete(session); }, 10s)
              .has_value(),
          "no first screen", session);
}

void quit(TermSession& session) {
  session.send(keys::f11);
  const int status = session.wait_exit(5s);
  if (status != 0)
    throw std::runtime_error("F11 did not end the program with 0 but " + std::to_string(status));
}

std::vector<std::string> simulate_argv() { return {vosklar_bin, "--simulate"}; }
std::vector<std::string> port_argv(const TesterProcess& tester) {
  return {vosklar_bin, "--port", tester.pty_path()};
}

void measure_first_screen(const std::string& label, const std::vector<std::string>& argv,
                          int runs) {
  std::vector<double> first_byte;
  std::vector<double> complete;
  for (int i = 0; i < runs; ++i) {
    TermSession session(argv);
    const auto done = shown_at(
        session, [&] { return first_screen_complete(session); }, 10s);
    require(done.has_value(), "no first screen", session);
    complete.push_back(ms_between(session.started(), *done));
    first_byte.push_back(
        ms_between(session.started(), *session.first_output_after(session.started())));
    quit(session);
  }
  const Summary c = summarise(complete);
  const Summary f = summarise(first_byte);
  add({"start to first complete screen, " + label,
       format("median %.1f ms, max %.1f ms (first byte: median %.1f ms; %g starts)", c.median,
              c.max, f.median, static_cast<double>(c.n)),
       format("< %.0f ms", first_screen_target_ms), "-", verdict(c.max < first_screen_target_ms)});
}

// The programs are left alone side by side for the same stretch of time: vosklar on its
// simulated line and on vosklar-tester's pty, and the cycle that never pauses.
struct IdleSubject {
  std::string label;
  TermSession* session;
};

void measure_idle(const std::vector<IdleSubject>& subjects, TermSession& spin, int seconds) {
  require(shown_at(
              spin, [&] { return spin.row(1).find("ready") != std::string::npos; }, 5s)
              .has_value(),
          "the spinning reference did not start", spin);
  std::vector<TermSession*> all{&spin};
  for (const IdleSubject& s : subjects) {
    s.session->wait_quiet(500ms, 5s);
    all.push_back(s.session);
  }
  struct Before {
    std::int64_t cpu_ns;
    long wakeups;
    std::size_t bytes;
  };
  const auto before_of = [](TermSession& s) {
    return Before{cpu_time_ns(s.pid()), status_kb(s.pid(), "voluntary_ctxt_switches"),
                  s.output().size()};
  };
  std::vector<Before> before;
  for (const IdleSubject& s : subjects) before.push_back(before_of(*s.session));
  const std::int64_t spin_before = cpu_time_ns(spin.pid());
  const TimePoint start = Clock::now();
  pump_all(all, std::chrono::seconds(seconds));
  const double wall_ns = ms_between(start, Clock::now()) * 1e6;
  const auto percent = [&](std::int64_t from, pid_t pid) {
    return 100.0 * static_cast<double>(cpu_time_ns(pid) - from) / wall_ns;
  };
  const double spin_percent = percent(spin_before, spin.pid());
  const std::string reference =
      format("spinning cycle: %.1f %% (%.0f ms)", spin_percent, spin_percent * seconds * 10.0);

  for (std::size_t i = 0; i < subjects.size(); ++i) {
    TermSession& s = *subjects[i].session;
    const double busy = percent(before[i].cpu_ns, s.pid());
    const long wakeups_now = status_kb(s.pid(), "voluntary_ctxt_switches");
    require(wakeups_now >= 0 && before[i].wakeups >= 0, "no count of wake-ups in /proc", s);
    const long wakeups = wakeups_now - before[i].wakeups;
    add({format("processor time idle for %.0f s, ", seconds) + subjects[i].label,
         format("%.4f %% of one core (%.3f ms on the processor, %.0f wake-ups)", busy,
                busy * seconds * 10.0, static_cast<double>(wakeups)),
         format("< %.1f %%", idle_target_percent), reference, verdict(busy < idle_target_percent)});
  }
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    const std::size_t idle_bytes = subjects[i].session->output().size() - before[i].bytes;
    add({format("bytes written while idle for %.0f s, ", seconds) + subjects[i].label,
         std::to_string(idle_bytes), "0", "-", verdict(idle_bytes == 0)});
  }
}

std::size_t changed_cells(const ScreenPicture& a, const ScreenPicture& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] == b[i] ? 0 : 1;
  return n;
}

// What one step of an entry wrote: its bytes, the characters among them, and the cells whose
// look the step changed. A renderer that sends only what changed draws no more characters
// than there are changed cells.
struct StepOutput {
  std::size_t bytes = 0;
  std::size_t glyphs = 0;
  std::size_t cells = 0;
};

StepOutput step(TermSession& session, std::string_view key) {
  const ScreenPicture before = picture(session);
  const std::size_t from = session.output().size();
  session.send(key);
  session.wait_quiet(100ms, 5s);
  return {session.output().size() - from,
          glyphs_in(std::string_view(session.output()).substr(from)),
          changed_cells(before, picture(session))};
}

void measure_entry(TermSession& session, std::size_t full_repaint_bytes) {
  std::string steps;
  StepOutput total;
  bool only_changed = true;
  for (const auto& [name, key] : std::initializer_list<std::pair<const char*, std::string_view>>{
           {"F1", keys::f1}, {"2", "2"}, {"5", "5"}, {"0", "0"}, {"Enter", keys::enter}}) {
    const StepOutput s = step(session, key);
    steps += std::string("; ") + name +
             format(" %.0f B/%.0f chars/%.0f cells", static_cast<double>(s.bytes),
                    static_cast<double>(s.glyphs), static_cast<double>(s.cells));
    total = {total.bytes + s.bytes, total.glyphs + s.glyphs, total.cells + s.cells};
    only_changed = only_changed && s.glyphs <= s.cells;
  }
  require(session.text(layout::setpoint_row, layout::anode_column, 5) == "250.0",
          "the entry of 250 V was not taken", session);
  add({"bytes written for the entry F1 2 5 0 Enter (anode 200 -> 250 V)",
       format("%.0f B, %.0f characters drawn for %.0f changed cells",
              static_cast<double>(total.bytes), static_cast<double>(total.glyphs),
              static_cast<double>(total.cells)) +
           steps,
       "only the changed cells",
       format("full repaint %.0f B (the entry: %.1f %% of it)",
              static_cast<double>(full_repaint_bytes),
              100.0 * static_cast<double>(total.bytes) / static_cast<double>(full_repaint_bytes)),
       verdict(only_changed)});
}

// In an open entry a digit and Backspace in turn: the anode field's first cell shows the digit,
// then a blank again.
void measure_keys(TermSession& session, int count) {
  session.send(keys::f1);
  session.wait_quiet(100ms, 5s);
  require(session.cursor_look().visible, "F1 opened no entry", session);
  std::vector<double> to_first_byte;
  std::vector<double> to_screen;
  for (int i = 0; i < count; ++i) {
    const bool digit = i % 2 == 0;
    const std::string expected = digit ? "7" : " ";
    const TimePoint sent = session.send(digit ? "7" : keys::backspace);
    const auto shown = shown_at(
        session,
        [&] { return session.text(layout::setpoint_row, layout::anode_column, 1) == expected; },
        2s);
    require(shown.has_value(), "a key did not reach the screen", session);
    to_screen.push_back(ms_between(sent, *shown));
    to_first_byte.push_back(ms_between(sent, *session.first_output_after(sent)));
    session.wait_quiet(2ms, 5s);
  }
  session.send("200");
  session.send(keys::enter);
  session.wait_quiet(100ms, 5s);
  const Summary screen = summarise(to_screen);
  const Summary first = summarise(to_first_byte);
  add({format("key to changed screen (%.0f keys: digit, Backspace)", static_cast<double>(count)),
       format("screen median %.3f ms, p99 %.3f ms, max %.3f ms; first byte median %.3f ms",
              screen.median, screen.p99, screen.max, first.median) +
           format(", p99 %.3f ms", first.p99),
       format("p99 < %.0f ms", key_target_p99_ms), "-", verdict(screen.p99 < key_target_p99_ms)});
}

// Row 20 holds a new reply, and rows 29 and 37 show its eight fields as received.
bool shows_decoded(const TermSession& s, const std::string& previous_reply) {
  const std::string reply = s.text(layout::reply_row, layout::reply_column, reply_length);
  if (reply == previous_reply || reply.find(' ') != std::string::npos || !reply.starts_with("01"))
    return false;
  for (int half = 0; half < 2; ++half)
    for (std::size_t k = 0; k < 4; ++k)
      if (s.text(layout::hex_rows[half], layout::field_columns[k], 4) !=
          reply.substr(2 + 16 * static_cast<std::size_t>(half) + 4 * k, 4))
        return false;
  return true;
}

bool echo_blank(const TermSession& s, int character) {
  return s.text(layout::echo_row, layout::first_echo_column + character - 1, 1) == " ";
}

void enter_anode(TermSession& session, std::string_view volts) {
  session.send(keys::f1);
  session.wait_quiet(50ms, 5s);
  session.send(volts);
  session.send(keys::enter);
  session.wait_quiet(50ms, 5s);
  require(session.text(layout::setpoint_row, layout::anode_column, 3) == volts,
          "the anode entry was not taken", session);
}

// The time one F9 takes at the pace of a line: each of the 18 characters goes out and comes
// back as its echo, with the pause between one character and the next; the tester takes its
// measure time; then the 34 reply characters come in. The pause after the 18th character runs
// while the tester measures and answers, so it adds nothing.
constexpr double character_cycle_ms = 2 * byte_ms + pause_after_char_ms;

double line_pace_ms(double measure_ms) {
  return frame_length * character_cycle_ms - pause_after_char_ms + measure_ms +
         reply_length * byte_ms;
}

std::string percent_off(double measured, double reference) {
  return format("%+.1f %%", 100.0 * (measured / reference - 1.0));
}

// F9 after the anode went to another setpoint with the high voltage on, so that every reply
// differs from the one before and its arrival shows on the screen. The time of every echo is
// taken as it appears on row 18.
void measure_f9(const std::string& label, TermSession& session, int count, double measure_ms) {
  session.send(keys::f7);
  session.wait_quiet(400ms, 5s);
  std::vector<double> total;
  std::vector<double> first_echo;
  std::vector<double> per_character;
  std::vector<double> replying;
  for (int i = 0; i < count; ++i) {
    enter_anode(session, i % 2 == 0 ? "250" : "200");
    const std::string before = session.text(layout::reply_row, layout::reply_column, reply_length);
    const TimePoint sent = session.send(keys::f9);
    require(shown_at(
                session, [&] { return echo_blank(session, frame_length); }, 2s)
                .has_value(),
            "F9 started no frame", session);
    std::vector<TimePoint> echoes;
    for (int k = 1; k <= frame_length; ++k) {
      const auto echo = shown_at(
          session, [&] { return !echo_blank(session, k); }, 3s);
      require(echo.has_value(), "an echo did not come", session);
      echoes.push_back(*echo);
    }
    const auto decoded = shown_at(
        session, [&] { return shows_decoded(session, before); }, 3s);
    require(decoded.has_value(), "no decoded measurement", session);
    total.push_back(ms_between(sent, *decoded));
    first_echo.push_back(ms_between(sent, echoes.front()));
    for (std::size_t k = 1; k < echoes.size(); ++k)
      per_character.push_back(ms_between(echoes[k - 1], echoes[k]));
    replying.push_back(ms_between(echoes.back(), *decoded));
  }
  const Summary t = summarise(total);
  const Summary c = summarise(per_character);
  const Summary r = summarise(replying);
  const double pace = line_pace_ms(measure_ms);
  add({"F9 to decoded measurement on screen, " + label,
       format("median %.1f ms, min %.1f, max %.1f ms (%g runs)", t.median, t.min, t.max,
              static_cast<double>(t.n)) +
           format("; echo to echo median %.2f ms (pace %.2f), p99 %.2f ms", c.median,
                  character_cycle_ms, c.p99) +
           format("; F9 to 1st echo %.1f ms; 18th echo to decoded %.1f ms (34 chars: %.1f ms)",
                  summarise(first_echo).median, r.median, reply_length * byte_ms),
       format("%.1f ms +/- 5 %%", nominal_f9_ms) + " (" + percent_off(t.median, nominal_f9_ms) +
           ")",
       format("this line's pace with the tester's %.0f ms measure time: %.1f ms (", measure_ms,
              pace) +
           percent_off(t.median, pace) + ")",
       verdict(std::fabs(t.median / nominal_f9_ms - 1.0) <= f9_tolerance) +
           " against the target; " + verdict(std::fabs(t.median / pace - 1.0) <= f9_tolerance) +
           " against the pace"});
}

// Runs `argv` (found on the PATH) in a child with the descriptors `silenced` sent to /dev/null;
// a child that cannot start ends with 127.
pid_t start_quietly(std::vector<std::string> argv, std::initializer_list<int> silenced) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    for (const int fd : silenced) ::dup2(null, fd);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// strace counting the system calls of a process while it is attached (-p) or of a program it
// runs; `calls()` ends it and reads its summary's "total" line.
class SyscallCount {
 public:
  explicit SyscallCount(const std::vector<std::string>& what) {
    path_ = "/tmp/vosklar-bench-strace-" + std::to_string(::getpid()) + ".txt";
    std::vector<std::string> argv = {"strace", "-f", "-c", "-o", path_};
    argv.insert(argv.end(), what.begin(), what.end());
    pid_ = start_quietly(argv, {2});
  }
  // -1 when strace is missing or gave no total.
  long calls(bool stop) {
    if (stop) ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::ifstream summary(path_);
    long total = -1;
    for (std::string line; std::getline(summary, line);) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;) words.push_back(word);
      if (words.size() >= 4 && words.back() == "total") total = std::stol(words[3]);
    }
    // VOSKLAR_BENCH_SHOW_STRACE in the environment: strace's table, call by call, on stderr.
    if (std::getenv("VOSKLAR_BENCH_SHOW_STRACE")) {
      std::ifstream counted(path_);
      std::fprintf(stderr, "%s\n",
                   std::string(std::istreambuf_iterator<char>(counted), {}).c_str());
    }
    std::remove(path_.c_str());
    return total;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

// The frame has gone out and every echo is back, then time for the reply (34 characters,
// 142 ms): a reply like the one before changes no cell, so the screen cannot tell when it is in.
void one_f9(TermSession& session) {
  session.send(keys::f9);
  require(session.wait_until([&] { return echo_blank(session, frame_length); }, 2s),
          "F9 started no frame", session);
  require(session.wait_until([&] { return !echo_blank(session, frame_length); }, 3s),
          "the 18th echo did not come", session);
  session.pump_for(300ms);
}

// What one F9 costs the console: processor time (the scheduler's count) and system calls
// (strace attached for the F9s only), beside the bare C loop doing the same exchange with a
// tester of its own, measured in the same run.
void measure_f9_cost(const std::string& label, TermSession& session, int count) {
  one_f9(session);
  // Each F9 on its own, and the median: the machine is shared, and a stray wake-up or a slow
  // moment of another program lands in one F9, not in the figure.
  std::vector<double> cpu_each;
  for (int i = 0; i < count; ++i) {
    const std::int64_t before = cpu_time_ns(session.pid());
    one_f9(session);
    cpu_each.push_back(static_cast<double>(cpu_time_ns(session.pid()) - before) / 1e6);
  }
  const Summary cpu = summarise(cpu_each);
  const double cpu_ms = cpu.median;

  SyscallCount console({"-p", std::to_string(session.pid())});
  session.pump_for(500ms);  // strace attached
  for (int i = 0; i < count; ++i) one_f9(session);
  const long console_calls = console.calls(true);

  double reference_ms = -1;
  long reference_calls = -1;
  {
    TesterProcess tester({"--measure-ms", "0"});
    const std::string command =
        f9_exchange_bin + " " + tester.pty_path() + " " + std::to_string(count);
    if (std::FILE* out = ::popen(command.c_str(), "r")) {
      long long ns = -1;  // the median exchange
      if (std::fscanf(out, "%lld", &ns) == 1) reference_ms = static_cast<double>(ns) / 1e6;
      ::pclose(out);
    }
    SyscallCount with({f9_exchange_bin, tester.pty_path(), std::to_string(count)});
    const long all = with.calls(false);
    SyscallCount without({f9_exchange_bin, tester.pty_path(), "0"});
    const long start_only = without.calls(false);
    if (all >= 0 && start_only >= 0) reference_calls = (all - start_only) / count;
  }
  const double calls = console_calls < 0 ? -1 : static_cast<double>(console_calls) / count;
  add({"processor time and system calls an F9, " + label,
       format("median %.2f ms on the processor (min %.2f, max %.2f)", cpu_ms, cpu.min, cpu.max) +
           format(", %.0f system calls (%g F9)", calls, static_cast<double>(count)),
       "within 2 times the C loop",
       format("bare C loop on the same line: median %.2f ms, %.0f calls", reference_ms,
              static_cast<double>(reference_calls)),
       verdict(cpu_ms <= 2 * reference_ms && calls <= 2.0 * static_cast<double>(reference_calls))});
}

// perf stat counting a process's processor time (task-clock, kernel side included) and the
// instructions it ran in user space while attached (-p) or of a program it runs. Instructions
// hardly move with the load on the machine; the time does.
class PerfStat {
 public:
  struct Counts {
    double task_ms = -1;
    double user_instructions = -1;  // -1: not counted
  };
  explicit PerfStat(const std::vector<std::string>& what) {
    path_ = "/tmp/vosklar-bench-perf-" + std::to_string(::getpid()) + ".txt";
    std::vector<std::string> argv = {"perf", "stat", "-x", ",",
                                     "-o",   path_,  "-e", "task-clock,instructions:u"};
    argv.insert(argv.end(), what.begin(), what.end());
    pid_ = start_quietly(argv, {1, 2});
  }
  Counts counts(bool stop) {
    if (stop) ::kill(pid_, SIGINT);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::ifstream summary(path_);
    Counts got;
    for (std::string line; std::getline(summary, line);) {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
      if (fields.size() < 3 || fields[0].empty() ||
          !std::isdigit(static_cast<unsigned char>(fields[0][0])))
        continue;
      if (fields[2].rfind("task-clock", 0) == 0) got.task_ms = std::stod(fields[0]);
      if (fields[2].rfind("instructions", 0) == 0) got.user_instructions = std::stod(fields[0]);
    }
    std::remove(path_.c_str());
    return got;
  }

 private:
  pid_t pid_ = -1;
  std::string path_;
};

// Processor time and user-space instructions an F9 costs each console given and the bare C
// loop, `count` F9s (exchanges) at a time, the subjects taking turns for `rounds` rounds so that
// a busy moment of the machine falls on all of them alike.
int run_f9_cpu(int count, int rounds) {
  std::vector<std::pair<std::string, std::string>> consoles = {{"console", vosklar_bin}};
  if (const char* before = std::getenv("VOSKLAR_BEFORE_BIN"))
    consoles.emplace_back("console before", before);
  std::printf(
      "| round | subject | processor time an F9 | user-space instructions an F9 | load average "
      "|\n");
  std::printf("|---|---|---|---|---|\n");
  const auto load = [] {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
  };
  // A machine without hardware counters (most virtual ones) counts no instructions.
  const auto per_f9 = [](double all, double start, int n) {
    return all < 0 || start < 0 ? std::string("not counted") : format("%.0f", (all - start) / n);
  };
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& [label, bin] : consoles) {
      TesterProcess tester({"--measure-ms", "0"});
      TermSession session({bin, "--port", tester.pty_path()});
      wait_first_screen(session);
      one_f9(session);
      PerfStat perf({"-p", std::to_string(session.pid())});
      session.pump_for(300ms);  // perf attached
      for (int i = 0; i < count; ++i) one_f9(session);
      const PerfStat::Counts c = perf.counts(true);
      std::printf("| %d | %s | %.3f ms | %s | %s |\n", round, label.c_str(), c.task_ms / count,
                  per_f9(c.user_instructions, 0, count).c_str(), load().c_str());
      std::fflush(stdout);
      quit(session);
    }
    TesterProcess tester({"--measure-ms", "0"});
    PerfStat with({f9_exchange_bin, tester.pty_path(), std::to_string(count)});
    const PerfStat::Counts all = with.counts(false);
    PerfStat without({f9_exchange_bin, tester.pty_path(), "0"});
    const PerfStat::Counts start_only = without.counts(false);
    std::printf("| %d | bare C loop | %.3f ms | %s | %s |\n", round,
                (all.task_ms - start_only.task_ms) / count,
                per_f9(all.user_instructions, start_only.user_instructions, count).c_str(),
                load().c_str());
    std::fflush(stdout);
  }
  return 0;
}

void measure_memory(const std::string& label, const TermSession& session) {
  const long hwm = status_kb(session.pid(), "VmHWM");
  add({"peak resident memory before F11, " + label,
       format("VmHWM %.0f kB (RssAnon %.0f kB, RssFile %.0f kB now)", static_cast<double>(hwm),
              static_cast<double>(status_kb(session.pid(), "RssAnon")),
              static_cast<double>(status_kb(session.pid(), "RssFile"))),
       format("< %.0f kB", rss_target_kb), "-", verdict(hwm >= 0 && hwm < rss_target_kb)});
}

void print_table() {
  std::printf("\n| Measure | Result | Target | Reference | |\n|---|---|---|---|---|\n");
  for (const Row& row : table)
    std::printf("| %s | %s | %s | %s | %s |\n", row.measure.c_str(), row.result.c_str(),
                row.target.c_str(), row.reference.c_str(), row.verdict.c_str());
}

// F9 against a tester behind a modelled USB adapter whose latency timer is `tick_ms`.
void measure_f9_usb(int tick_ms, int count) {
  TesterProcess tester({"--measure-ms", "0", "--usb-latency-ms", std::to_string(tick_ms)});
  TermSession on_port(port_argv(tester));
  wait_first_screen(on_port);
  measure_f9("--port, USB adapter with a " + std::to_string(tick_ms) + " ms latency timer " +
                 "(vosklar-tester --usb-latency-ms " + std::to_string(tick_ms) + ")",
             on_port, count, 0.0);
  quit(on_port);
}

int run_f9_cost(const Samples& samples) {
  {
    TesterProcess tester({"--measure-ms", "0"});
    TermSession on_port(port_argv(tester));
    wait_first_screen(on_port);
    measure_f9_cost("--port (vosklar-tester --measure-ms 0 pty)", on_port, samples.measurements);
    quit(on_port);
  }
  print_table();
  return 0;
}

int run_f9_usb(const Samples& samples) {
  for (const int tick_ms : {0, 16, 1}) measure_f9_usb(tick_ms, samples.measurements);
  print_table();
  return 0;
}

int run(const Samples& samples) {
  std::printf("== start to first screen\n");
  measure_first_screen("--simulate", simulate_argv(), samples.first_screens);
  {
    TesterProcess tester;
    measure_first_screen("--port (vosklar-tester pty)", port_argv(tester), samples.first_screens);
  }

  std::printf("== idle side by side, then --simulate: entry, keys, F9, memory; then --port\n");
  {
    TesterProcess tester({"--measure-ms", "0"});
    TermSession simulated(simulate_argv());
    TermSession on_port(port_argv(tester));
    TermSession spin({spin_bin});
    wait_first_screen(simulated);
    wait_first_screen(on_port);
    simulated.wait_quiet(200ms, 5s);
    const std::size_t full_repaint = simulated.output().size();
    measure_idle({{"--simulate", &simulated}, {"--port (vosklar-tester pty)", &on_port}}, spin,
                 samples.idle_seconds);
    spin.kill(SIGTERM);
    measure_entry(simulated, full_repaint);
    measure_keys(simulated, samples.keys);
    measure_f9("--simulate (line simulated in the program)", simulated, samples.measurements,
               tester_measure_ms);
    measure_memory("--simulate", simulated);
    quit(simulated);
    measure_f9("--port (vosklar-tester --measure-ms 0 pty)", on_port, samples.measurements, 0.0);
    measure_f9_cost("--port (vosklar-tester --measure-ms 0 pty)", on_port, samples.measurements);
    measure_memory("--port", on_port);
    quit(on_port);
  }
  std::printf("== F9 behind a modelled USB adapter\n");
  for (const int tick_ms : {16, 1}) measure_f9_usb(tick_ms, samples.measurements);
  print_table();
  return 0;
}

}  // namespace
}  // namespace vosklar::bench

int main(int argc, char** argv) {
  vosklar::bench::Samples samples;
  if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) samples = {3, 2, 40, 4};
  try {
    // Only what an F9 costs (for a before-and-after with VOSKLAR_BIN).
    if (argc > 1 && std::strcmp(argv[1], "--f9-cost") == 0)
      return vosklar::bench::run_f9_cost(samples);
    if (argc > 1 && std::strcmp(argv[1], "--f9-usb") == 0)
      return vosklar::bench::run_f9_usb(samples);
    // Processor time an F9 beside the C loop, 100 F9s a subject, three rounds taking turns;
    // VOSKLAR_BEFORE_BIN adds another build of the console to the turns.
    if (argc > 1 && std::strcmp(argv[1], "--f9-cpu") == 0)
      return vosklar::bench::run_f9_cpu(argc > 2 ? std::atoi(argv[2]) : 100,
                                        argc > 3 ? std::atoi(argv[3]) : 3);
    return vosklar::bench::run(samples);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_whole_program: %s\n", error.what());
    return 1;
  }
}
