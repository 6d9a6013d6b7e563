// vosklar-tester: the simulated valve tester as a program of its own, at the far end of a
// pseudo-terminal (the console opens the slave path it prints) or of a real serial port
// (for a null-modem cable between two ports).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "base/clock.hpp"
#include "base/fault.hpp"
#include "link/line_trace.hpp"
#include "platform/cp437.hpp"
#include "platform/line_rescue.hpp"
#include "platform/serial_device.hpp"
#include "tester/tester.hpp"
#include "tester/tester_behaviour.hpp"

namespace {

using namespace vosklar;

namespace exit_code {
constexpr int normal = 0;
constexpr int failure = 1;
constexpr int usage = 2;
constexpr int trace_lost = 3;  // stopped as asked, but lines of the trace did not reach the disk
}  // namespace exit_code

// On a real port: a console that dropped its DTR (our DSR) for this long has gone for good.
constexpr std::int64_t console_closed_for_us = 5'000'000;
constexpr int modem_poll_ms = 100;

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number) { stop_signal = signal_number; }

[[noreturn]] void system_failure(const std::string& what) {
  std::fprintf(stderr, "vosklar-tester: %s: %s\n", what.c_str(), std::strerror(errno));
  give_lines_back_now();  // a real port as it was found, on this way out too
  std::exit(exit_code::failure);
}

// The line's end this program works on.
struct Line {
  int fd = -1;
  int slave_fd = -1;  // held on a pseudo-terminal so that the console may close and reopen
  bool real_port = false;
  bool has_modem_lines = false;
  termios found{};  // a real port's settings before the tester took it, given back at the end
};

Line open_pseudo_terminal() {
  Line line;
  line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.fd < 0) system_failure("posix_openpt");
  if (grantpt(line.fd) != 0 || unlockpt(line.fd) != 0) system_failure("grantpt/unlockpt");
  const char* slave = ptsname(line.fd);
  if (!slave) system_failure("ptsname");
  const std::string slave_path = slave;
  line.slave_fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.slave_fd < 0) system_failure(slave_path);
  // Without this the pty's own line discipline would echo the console's bytes back.
  set_raw_line(line.slave_fd, slave_path, FaultMarks::plain);
  if (fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK) != 0) system_failure("fcntl");
  // The console learns where to connect from this line alone: one that did not go out is a
  // tester nobody can reach.
  if (!print_out("vosklar-tester", slave_path + "\n")) std::exit(exit_code::failure);
  return line;
}

void set_modem_outputs(const Line& line, int bits, bool raise) {
  if (!line.has_modem_lines) return;
  if (ioctl(line.fd, raise ? TIOCMBIS : TIOCMBIC, &bits) != 0) system_failure("modem lines");
}

Line open_serial_port(const std::string& path, TesterBehaviour behaviour) {
  Line line;
  line.real_port = true;
  line.fd = open_serial_line(path, FaultMarks::plain, &line.found);
  int bits = 0;
  if (ioctl(line.fd, TIOCMGET, &bits) == 0) {
    line.has_modem_lines = true;
  } else if (errno != ENOTTY && errno != EINVAL && errno != EOPNOTSUPP) {
    system_failure(path + ": modem lines");
  }
  // Over a null-modem cable our DTR is the console's DSR and our RTS its CTS.
  set_modem_outputs(line, TIOCM_RTS, true);
  if (behaviour != TesterBehaviour::no_dsr) set_modem_outputs(line, TIOCM_DTR, true);
  return line;
}

std::int64_t now_us() {
  using namespace std::chrono;
  static const auto start = steady_clock::now();
  return duration_cast<microseconds>(steady_clock::now() - start).count();
}

// The wait until `wake_us` to the microsecond: a byte is due every 4,167 us, and a wait
// rounded to whole milliseconds would slow the line by a fifth.
timespec poll_timeout(std::int64_t wake_us) {
  const std::int64_t wait = std::max<std::int64_t>(wake_us - now_us(), 0);
  return {static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000) * 1000};
}

std::optional<std::int64_t> earliest(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The monotonic clock the console stamps its trace with, so that the two traces merge.
struct TraceClock : Clock {
  std::int64_t now_ms() override { return now_us() / 1000; }
  std::int64_t now_us() override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void sleep_ms(int) override {}
};

// The tester at work on its line: what it owes the line and what it knows of the console.
struct Run {
  Run(Line& line_, Tester& tester_) : line(line_), tester(tester_) {}
  Line& line;
  Tester& tester;
  // --usb-latency-ms: a USB adapter at the console's end holds what it receives until its
  // latency timer, free-running from the start, next runs out; 0 passes each byte at once.
  std::int64_t usb_tick_us = 0;
  LineTrace* trace = nullptr;
  bool dsr_seen = false;            // the console's DTR as last read, for the trace
  std::deque<TimedByte> unwritten;  // due, but the line would not take them yet
  // A pseudo-terminal hands over the console's bytes the moment they are written; a serial
  // line takes a byte time for each. The tester hears them as the line would deliver them.
  double inbound_free_us = 0;
  bool rts_dropped = false;
  bool console_seen = false;
  std::int64_t console_away_since = -1;  // -1: the console is there, or never was
};

// How one step of the run ended: on to the next pass, or the program's end with a status.
using Outcome = std::optional<int>;

// The last tick of the adapter's latency timer at or before `now`: what was due by then is
// released.
std::int64_t released_by(const Run& run, std::int64_t now) {
  return run.usb_tick_us > 0 ? now / run.usb_tick_us * run.usb_tick_us : now;
}

// The first tick at or after `due`, when a byte due then reaches the console.
std::int64_t release_tick(const Run& run, std::int64_t due) {
  if (run.usb_tick_us <= 0) return due;
  return (due + run.usb_tick_us - 1) / run.usb_tick_us * run.usb_tick_us;
}

// Hands the line every byte that is due, as far as it takes them.
void write_due_bytes(Run& run, std::int64_t now) {
  for (const TimedByte& b : run.tester.take_due(released_by(run, now))) run.unwritten.push_back(b);
  while (!run.unwritten.empty()) {
    const TimedByte& b = run.unwritten.front();
    if (b.line_fault && run.line.real_port) tcsendbreak(run.line.fd, 0);
    const std::int64_t at_us = trace_now(run.trace);
    const ssize_t n = write(run.line.fd, &b.byte, 1);
    if (n == 1) {
      trace_sent(run.trace, b.byte, at_us);
      run.unwritten.pop_front();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    system_failure("write");
  }
}

// A tester that drops CTS drops our RTS, which is the console's CTS over a null-modem cable.
void follow_tester_lines(Run& run, std::int64_t now) {
  const ModemLines lines = run.tester.modem_lines(now);
  if (!lines.cts && !run.rts_dropped) {
    set_modem_outputs(run.line, TIOCM_RTS, false);
    run.rts_dropped = true;
  }
}

// Watches the console's DTR (our DSR) on a real port: a console that has dropped it for long
// has closed its port. Moves `wake` to the next look.
Outcome watch_console(Run& run, std::int64_t now, std::optional<std::int64_t>& wake) {
  if (!run.line.has_modem_lines) return std::nullopt;
  int bits = 0;
  if (ioctl(run.line.fd, TIOCMGET, &bits) != 0) system_failure("modem lines");
  const bool console_there = (bits & TIOCM_DSR) != 0;
  if (console_there != run.dsr_seen)
    trace_lines(run.trace, {(bits & TIOCM_CTS) != 0, console_there});
  run.dsr_seen = console_there;
  run.console_seen = run.console_seen || console_there;
  if (console_there) {
    run.console_away_since = -1;
  } else if (run.console_seen) {
    if (run.console_away_since < 0) run.console_away_since = now;
    if (now - run.console_away_since >= console_closed_for_us) {
      std::fprintf(stderr, "vosklar-tester: the console has closed its port\n");
      trace_note(run.trace, "the console has closed its port");
      return exit_code::normal;
    }
  }
  wake = earliest(wake, now + modem_poll_ms * 1000);
  return std::nullopt;
}

// Gives the tester what the console sent, each byte at the time the line delivers it.
Outcome take_incoming(Run& run) {
  std::uint8_t buffer[256];
  const ssize_t n = read(run.line.fd, buffer, sizeof buffer);
  const std::int64_t arrived = now_us();
  if (n > 0) {
    trace_received(run.trace, buffer, static_cast<std::size_t>(n));
    for (ssize_t i = 0; i < n; ++i) {
      std::int64_t heard = arrived;
      if (!run.line.real_port) {
        run.inbound_free_us =
            std::max(static_cast<double>(arrived), run.inbound_free_us) + tester_byte_time_us;
        heard = static_cast<std::int64_t>(std::ceil(run.inbound_free_us));
      }
      run.tester.receive(buffer[i], heard);
    }
    return std::nullopt;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return std::nullopt;
  std::fprintf(stderr, "vosklar-tester: the line has gone\n");
  return exit_code::failure;
}

// Sleeps until the line has bytes or room for ours, `wake` passes or a stop signal comes, then
// takes what arrived.
Outcome wait_for_line(Run& run, std::optional<std::int64_t> wake) {
  pollfd pfd{run.line.fd, static_cast<short>(POLLIN | (run.unwritten.empty() ? 0 : POLLOUT)), 0};
  const timespec timeout = wake ? poll_timeout(*wake) : timespec{};
  sigset_t unblocked;
  sigemptyset(&unblocked);
  const int ready = ppoll(&pfd, 1, wake ? &timeout : nullptr, &unblocked);
  if (ready < 0) {
    if (errno == EINTR) return std::nullopt;
    system_failure("poll");
  }
  if (ready == 0) return std::nullopt;
  if (pfd.revents & POLLIN) return take_incoming(run);
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    std::fprintf(stderr, "vosklar-tester: the line has gone\n");
    return exit_code::failure;
  }
  return std::nullopt;
}

// Runs the tester on the line until a signal, the console's lasting absence on a real port,
// or the tester's going away.
int run(Line& line, Tester& tester, int usb_latency_ms, LineTrace* trace) {
  Run run(line, tester);
  run.usb_tick_us = std::int64_t{usb_latency_ms} * 1000;
  run.trace = trace;
  while (stop_signal == 0) {
    const std::int64_t now = now_us();
    write_due_bytes(run, now);
    if (tester.is_gone(now) && run.unwritten.empty()) {
      std::fprintf(stderr, "vosklar-tester: gone\n");
      trace_note(run.trace, "the tester has gone");
      return exit_code::normal;
    }
    follow_tester_lines(run, now);
    std::optional<std::int64_t> next = tester.next_due_us();
    if (next) next = release_tick(run, *next);
    std::optional<std::int64_t> wake = earliest(next, tester.gone_at_us());
    if (const Outcome end = watch_console(run, now, wake)) return *end;
    if (const Outcome end = wait_for_line(run, wake)) return *end;
  }
  return exit_code::normal;
}

void close_line(Line& line) {
  if (line.real_port) {
    tcflush(line.fd, TCOFLUSH);
    set_modem_outputs(line, TIOCM_DTR | TIOCM_RTS, false);
    release_serial_line(line.fd, &line.found);
  } else {
    close(line.fd);
  }
  if (line.slave_fd >= 0) close(line.slave_fd);
}

// The stop signals stay blocked except inside the wait, so none is missed between the check
// and the wait.
void catch_stop_signals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedOptions<TesterOptions> parsed =
      parse_tester_options(std::vector<std::string>(argv, argv + argc));
  if (const std::optional<int> status = answer_at_once("vosklar-tester", parsed, tester_help()))
    return *status;
  const TesterOptions& options = parsed.options;
  if (options.list_valves)
    return print_out("vosklar-tester", tester_valve_list()) ? exit_code::normal : output_refused;
  const TesterBehaviourInfo& info = behaviour_info(options.behaviour);
  if (options.device.empty() && (info.needs_modem_lines || info.needs_line_faults)) {
    std::fprintf(stderr,
                 "vosklar-tester: %.*s needs %s, which a pseudo-terminal does not have; "
                 "give a serial device\n",
                 static_cast<int>(info.name.size()), info.name.data(),
                 info.needs_modem_lines ? "modem lines" : "line faults");
    return exit_code::usage;
  }

  TraceClock trace_clock;
  LineTrace trace;
  if (!options.trace_path.empty()) {
    ::signal(SIGXFSZ, SIG_IGN);  // past a file-size limit a line is lost, not the program
    if (const std::string error = open_trace(trace, options.trace_path, trace_clock);
        !error.empty()) {
      std::fprintf(stderr, "vosklar-tester: cannot open the trace: %s\n", error.c_str());
      return exit_code::usage;
    }
    trace.glyph = cp437_glyph_utf8;
  }

  catch_stop_signals();
  Line line;
  try {
    line = options.device.empty() ? open_pseudo_terminal()
                                  : open_serial_port(options.device, options.behaviour);
  } catch (const Fault& fault) {
    std::fprintf(stderr, "vosklar-tester: %s\n", fault.detail.c_str());
    return exit_code::failure;
  }
  Tester tester(options.behaviour, options.measure_time_us,
                worn_valve(*options.valve, options.emission_percent), options.noise_percent);
  int status = run(line, tester, options.usb_latency_ms, trace.is_open() ? &trace : nullptr);
  close_line(line);
  close_trace(trace);
  if (const std::string lost = lost_trace_text(trace); !lost.empty()) {
    std::fprintf(stderr, "vosklar-tester: %s\n", lost.c_str());
    if (status == exit_code::normal) status = exit_code::trace_lost;
  }
  return status;
}
