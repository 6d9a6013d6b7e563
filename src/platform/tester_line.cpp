#include "platform/tester_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/monotonic_clock.hpp"
#include "platform/serial_device.hpp"
#include "platform/signals.hpp"

namespace vosklar {

namespace {

[[noreturn]] void system_failure(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void set_modem_outputs(const TesterLine& line, int bits, bool raise) {
  if (!line.has_modem_lines) return;
  if (ioctl(line.fd, raise ? TIOCMBIS : TIOCMBIC, &bits) != 0) system_failure("modem lines");
}

// The wait until `wake_us` to the microsecond: a byte is due every 4,167 us, and a wait
// rounded to whole milliseconds would slow the line by a fifth.
timespec poll_timeout(std::int64_t wake_us) {
  const std::int64_t wait = std::max<std::int64_t>(wake_us - line_clock_us(), 0);
  return {static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000) * 1000};
}

}  // namespace

TesterLine open_tester_pseudo_terminal() {
  TesterLine line;
  line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.fd < 0) system_failure("posix_openpt");
  if (grantpt(line.fd) != 0 || unlockpt(line.fd) != 0) system_failure("grantpt/unlockpt");
  const char* slave = ptsname(line.fd);
  if (!slave) system_failure("ptsname");
  line.slave_path = slave;
  const std::string& slave_path = line.slave_path;
  line.slave_fd = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.slave_fd < 0) system_failure(slave_path);
  // Without this the pty's own line discipline would echo the console's bytes back.
  set_raw_line(line.slave_fd, slave_path, FaultMarks::plain);
  close(line.slave_fd);
  line.slave_fd = -1;
  if (fcntl(line.fd, F_SETFL, fcntl(line.fd, F_GETFL) | O_NONBLOCK) != 0) system_failure("fcntl");
  return line;
}

TesterLine open_tester_port(const std::string& path, bool raise_dtr) {
  TesterLine line;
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
  if (raise_dtr) set_modem_outputs(line, TIOCM_DTR, true);
  return line;
}

void close_tester_line(TesterLine& line) {
  if (line.real_port) {
    tcflush(line.fd, TCOFLUSH);
    set_modem_outputs(line, TIOCM_DTR | TIOCM_RTS, false);
    release_serial_line(line.fd, &line.found);
  } else {
    close(line.fd);
  }
  if (line.slave_fd >= 0) close(line.slave_fd);
}

std::int64_t line_clock_us() {
  static const std::int64_t start = monotonic_us();
  return monotonic_us() - start;
}

void drop_rts(const TesterLine& line) { set_modem_outputs(line, TIOCM_RTS, false); }

ModemLines read_modem_lines(const TesterLine& line) {
  int bits = 0;
  if (ioctl(line.fd, TIOCMGET, &bits) != 0) system_failure("modem lines");
  return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0};
}

void send_line_break(const TesterLine& line) {
  if (line.real_port) tcsendbreak(line.fd, 0);
}

bool write_line_byte(const TesterLine& line, std::uint8_t byte) {
  const ssize_t n = write(line.fd, &byte, 1);
  if (n == 1) return true;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (n < 0 && errno == EIO && !line.real_port) return true;  // no console there to hear it
  system_failure("write");
}

LineRead read_line_bytes(const TesterLine& line, std::uint8_t* room, std::size_t size) {
  const ssize_t n = read(line.fd, room, size);
  if (n > 0) return {static_cast<std::size_t>(n), false};
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return {};
  return {0, true};
}

LineEvent wait_for_tester_line(const TesterLine& line, bool want_room,
                               std::optional<std::int64_t> wake_us) {
  pollfd pfd{line.fd, static_cast<short>(POLLIN | (want_room ? POLLOUT : 0)), 0};
  const timespec timeout = wake_us ? poll_timeout(*wake_us) : timespec{};
  const int ready = ppoll(&pfd, 1, wake_us ? &timeout : nullptr, &tester_wait_mask());
  if (ready < 0) {
    if (errno == EINTR) return LineEvent::none;
    system_failure("poll");
  }
  if (ready == 0) return LineEvent::none;
  if (!line.real_port && (pfd.revents & POLLHUP) != 0) {
    const timespec moment{0, 100'000'000L};
    ppoll(nullptr, 0, &moment, &tester_wait_mask());
    return LineEvent::hung_up;
  }
  if (pfd.revents & POLLIN) return LineEvent::readable;
  if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return LineEvent::gone;
  return LineEvent::none;
}

}  // namespace vosklar
