// vosklar-tester: the simulated valve tester as a program of its own, at the far end of a
// pseudo-terminal (the console opens the slave path it prints) or of a real serial port
// (for a null-modem cable between two ports).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tester/tester.hpp"
#include "tester/tester_behaviour.hpp"

namespace {

using namespace vosklar;

namespace exit_code {
constexpr int normal = 0;
constexpr int failure = 1;
constexpr int usage = 2;
}  // namespace exit_code

// On a real port: a console that dropped its DTR (our DSR) for this long has gone for good.
constexpr std::int64_t console_closed_for_us = 5'000'000;
constexpr int modem_poll_ms = 100;

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal_number) { stop_signal = signal_number; }

struct Options {
  TesterBehaviour behaviour = TesterBehaviour::normal;
  std::int64_t measure_time_us = tester_measure_time_us;
  std::string device;  // empty: make a pseudo-terminal
};

void print_usage(std::FILE* to) {
  std::fputs(
      "usage: vosklar-tester [--behaviour NAME] [--measure-ms MS] [DEVICE]\n"
      "\n"
      "The valve tester at the far end of the console's line: echoes every byte, answers\n"
      "every 18-byte command frame with a 34-character measurement, takes byte 27 as reset.\n"
      "Without DEVICE it makes a pseudo-terminal and prints its path on the first line;\n"
      "with DEVICE it works on that serial port (2400 baud, 8N1, DTR and RTS raised).\n"
      "--measure-ms: the time between a frame's last echo and its answer (default 20;\n"
      "0 answers at once). It ends on SIGTERM or SIGINT.\n"
      "\n"
      "Behaviours (* needs a real serial port):\n",
      to);
  for (const TesterBehaviourInfo& info : tester_behaviours()) {
    const bool port_only = info.needs_modem_lines || info.needs_line_faults;
    std::fprintf(to, "  %-12.*s %s%.*s\n", static_cast<int>(info.name.size()), info.name.data(),
                 port_only ? "* " : "", static_cast<int>(info.summary.size()),
                 info.summary.data());
  }
}

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "vosklar-tester: %s\n", what.c_str());
  print_usage(stderr);
  std::exit(exit_code::usage);
}

[[noreturn]] void system_failure(const std::string& what) {
  std::fprintf(stderr, "vosklar-tester: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(exit_code::failure);
}

void set_measure_time(Options& options, std::string_view text) {
  int ms = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc{} || end != text.data() + text.size() || ms < 0 || ms > 60'000)
    usage_error("--measure-ms takes whole milliseconds from 0 to 60000, not " + std::string(text));
  options.measure_time_us = std::int64_t{ms} * 1000;
}

void set_behaviour(Options& options, std::string_view name) {
  const auto behaviour = parse_tester_behaviour(name);
  if (!behaviour) usage_error("no such behaviour: " + std::string(name));
  options.behaviour = *behaviour;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout);
      std::exit(exit_code::normal);
    } else if (arg == "--behaviour") {
      if (i + 1 >= argc) usage_error("--behaviour needs a name");
      set_behaviour(options, argv[++i]);
    } else if (arg.starts_with("--behaviour=")) {
      set_behaviour(options, arg.substr(std::strlen("--behaviour=")));
    } else if (arg == "--measure-ms") {
      if (i + 1 >= argc) usage_error("--measure-ms needs a number");
      set_measure_time(options, argv[++i]);
    } else if (arg.starts_with("--measure-ms=")) {
      set_measure_time(options, arg.substr(std::strlen("--measure-ms=")));
    } else if (arg.starts_with("-")) {
      usage_error("unknown option " + std::string(arg));
    } else if (!options.device.empty()) {
      usage_error("only one device");
    } else {
      options.device = std::string(arg);
    }
  }
  return options;
}

void make_raw(int fd, const std::string& what) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) system_failure(what);
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CRTSCTS | CSIZE);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B2400);
  cfsetospeed(&tio, B2400);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) system_failure(what);
}

// The line's end this program works on.
struct Line {
  int fd = -1;
  int slave_fd = -1;  // held on a pseudo-terminal so that the console may close and reopen
  bool real_port = false;
  bool has_modem_lines = false;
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
  make_raw(line.slave_fd, slave_path);
  if (fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK) != 0) system_failure("fcntl");
  std::printf("%s\n", slave_path.c_str());
  std::fflush(stdout);
  return line;
}

void set_modem_outputs(const Line& line, int bits, bool raise) {
  if (!line.has_modem_lines) return;
  if (ioctl(line.fd, raise ? TIOCMBIS : TIOCMBIC, &bits) != 0) system_failure("modem lines");
}

Line open_serial_port(const std::string& path, TesterBehaviour behaviour) {
  Line line;
  line.real_port = true;
  line.fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line.fd < 0) system_failure(path);
  if (flock(line.fd, LOCK_EX | LOCK_NB) != 0) system_failure(path + " is in use");
  make_raw(line.fd, path);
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

// Runs the tester on the line until a signal, the console's lasting absence on a real port,
// or the tester's going away.
int run(Line& line, Tester& tester) {
  std::deque<TimedByte> unwritten;  // due, but the line would not take them yet
  // A pseudo-terminal hands over the console's bytes the moment they are written; a serial
  // line takes a byte time for each. The tester hears them as the line would deliver them.
  double inbound_free_us = 0;
  bool rts_dropped = false;
  bool console_seen = false;
  std::int64_t console_away_since = -1;  // -1: the console is there, or never was

  while (stop_signal == 0) {
    const std::int64_t now = now_us();
    for (const TimedByte& b : tester.take_due(now)) unwritten.push_back(b);
    while (!unwritten.empty()) {
      const TimedByte& b = unwritten.front();
      if (b.line_fault && line.real_port) tcsendbreak(line.fd, 0);
      const ssize_t n = write(line.fd, &b.byte, 1);
      if (n == 1) {
        unwritten.pop_front();
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
      system_failure("write");
    }
    if (tester.is_gone(now) && unwritten.empty()) {
      std::fprintf(stderr, "vosklar-tester: gone\n");
      return exit_code::normal;
    }

    const ModemLines lines = tester.modem_lines(now);
    if (!lines.cts && !rts_dropped) {
      set_modem_outputs(line, TIOCM_RTS, false);
      rts_dropped = true;
    }
    std::optional<std::int64_t> wake = earliest(tester.next_due_us(), tester.gone_at_us());
    if (line.has_modem_lines) {
      int bits = 0;
      if (ioctl(line.fd, TIOCMGET, &bits) != 0) system_failure("modem lines");
      const bool console_there = (bits & TIOCM_DSR) != 0;
      console_seen = console_seen || console_there;
      if (console_there) {
        console_away_since = -1;
      } else if (console_seen) {
        if (console_away_since < 0) console_away_since = now;
        if (now - console_away_since >= console_closed_for_us) {
          std::fprintf(stderr, "vosklar-tester: the console has closed its port\n");
          return exit_code::normal;
        }
      }
      wake = earliest(wake, now + modem_poll_ms * 1000);
    }

    pollfd pfd{line.fd, static_cast<short>(POLLIN | (unwritten.empty() ? 0 : POLLOUT)), 0};
    const timespec timeout = wake ? poll_timeout(*wake) : timespec{};
    sigset_t unblocked;
    sigemptyset(&unblocked);
    const int ready = ppoll(&pfd, 1, wake ? &timeout : nullptr, &unblocked);
    if (ready < 0) {
      if (errno == EINTR) continue;
      system_failure("poll");
    }
    if (ready == 0) continue;
    if (pfd.revents & POLLIN) {
      std::uint8_t buffer[256];
      const ssize_t n = read(line.fd, buffer, sizeof buffer);
      const std::int64_t arrived = now_us();
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          std::int64_t heard = arrived;
          if (!line.real_port) {
            inbound_free_us =
                std::max(static_cast<double>(arrived), inbound_free_us) + tester_byte_time_us;
            heard = static_cast<std::int64_t>(std::ceil(inbound_free_us));
          }
          tester.receive(buffer[i], heard);
        }
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      std::fprintf(stderr, "vosklar-tester: the line has gone\n");
      return exit_code::failure;
    }
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      std::fprintf(stderr, "vosklar-tester: the line has gone\n");
      return exit_code::failure;
    }
  }
  return exit_code::normal;
}

void close_line(Line& line) {
  if (line.real_port) {
    tcflush(line.fd, TCOFLUSH);
    set_modem_outputs(line, TIOCM_DTR | TIOCM_RTS, false);
  }
  close(line.fd);
  if (line.slave_fd >= 0) close(line.slave_fd);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const TesterBehaviourInfo& info = behaviour_info(options.behaviour);
  if (options.device.empty() && (info.needs_modem_lines || info.needs_line_faults)) {
    std::fprintf(stderr,
                 "vosklar-tester: %.*s needs %s, which a pseudo-terminal does not have; "
                 "give a serial device\n",
                 static_cast<int>(info.name.size()), info.name.data(),
                 info.needs_modem_lines ? "modem lines" : "line faults");
    return exit_code::usage;
  }

  // The stop signals stay blocked except inside the wait, so none is missed between the
  // check and the wait.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Line line = options.device.empty() ? open_pseudo_terminal()
                                     : open_serial_port(options.device, options.behaviour);
  Tester tester(options.behaviour, options.measure_time_us);
  const int status = run(line, tester);
  close_line(line);
  return status;
}
