#include "platform/serial_device.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/fault.hpp"
#include "platform/blocking_call.hpp"
#include "platform/line_rescue.hpp"

namespace vosklar {

namespace {

constexpr speed_t line_speed = B2400;

// A change of a modem line can come between the reading and the start of the wait for the
// next change; the lines are read again at least this often so that such a change is not
// missed for long.
constexpr int modem_recheck_ms = 100;

constexpr std::chrono::milliseconds counter_check_interval{50};

// A port that is watched for is looked for again this often even when no watched directory
// stirred: a symlink kept while the device behind it went and came back elsewhere, a
// pseudo-terminal's number given out again, the permissions udev sets a moment after the
// device's node appears. Rare enough to leave the processor alone, soon enough for the operator.
constexpr std::chrono::milliseconds return_recheck{2000};

// How long a write may wait for room in the kernel's transmit queue. At 2400 baud the queue
// holds seconds of output; a queue that stays full this long is a device that sends nothing.
constexpr int write_room_wait_ms = 1000;

std::string system_says(int error) { return std::strerror(error); }

// What a failed open means to the operator, and what to tell them to do about it.
enum class Advice { none, choose_port, join_group };

struct OpenFailure {
  int error;
  const char* meaning;
  Advice advice;
};

constexpr OpenFailure open_failures[] = {
    {ENOENT, "no such serial port", Advice::choose_port},
    {ENODEV, "no such serial port", Advice::choose_port},
    {ENXIO, "no such serial port", Advice::choose_port},
    // A legacy ttyS slot with no UART behind it opens, then fails every request.
    {EIO, "no serial hardware answers at this port", Advice::choose_port},
    {EACCES, "permission denied", Advice::join_group},
    {EPERM, "permission denied", Advice::join_group},
    {EWOULDBLOCK, "in use by another program", Advice::none},
    {EBUSY, "in use by another program", Advice::none},
    {ENOTTY, "not a serial device", Advice::none},
};

// The ports the program would take: a refused one is no way out of a failed open.
std::string free_port_names(const std::vector<PortInfo>& ports) {
  std::string names;
  for (const PortInfo& port : ports) {
    if (!port.refusal.empty()) continue;
    if (!names.empty()) names += ", ";
    names += port.path;
  }
  return names;
}

std::string advice_text(Advice advice, const std::string& path, const std::vector<PortInfo>& ports,
                        const std::string& group) {
  switch (advice) {
    case Advice::choose_port:
      if (ports.empty())
        return "; this system shows no serial ports (connect one, then choose it with --port)";
      if (const std::string free = free_port_names(ports); !free.empty())
        return "; ports here: " + free + "; choose one with --port (see --list-ports)";
      return "; no port here is free for the tester (see --list-ports for why): plug in its "
             "adapter, or name its port with --port";
    case Advice::join_group:
      if (group.empty())
        return "; no group may read and write it (see ls -l " + path +
               "); ask the system's administrator for access";
      return "; add your user to the " + group + " group (sudo usermod -aG " + group +
             " $USER) and log in again";
    case Advice::none:
      break;
  }
  return {};
}

// The descriptor of an open in progress, and how far the open got, so that a failed open gives
// back exactly what it took and leaves a port that another program holds alone.
struct OpenInProgress {
  int fd = -1;
  bool locked = false;
  bool exclusive = false;
  const termios* found_line = nullptr;  // set once the line settings may have been changed

  ~OpenInProgress() {
    if (fd < 0) return;
    if (found_line != nullptr) ::tcsetattr(fd, TCSANOW, found_line);
    if (exclusive) ::ioctl(fd, TIOCNXCL);
    if (locked) ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// With no port named: the first port the system lists that is free.
std::string choose_port(const std::filesystem::path& root) {
  const std::vector<PortInfo> ports = list_serial_ports(root);
  if (const PortInfo* free = first_free_port(ports)) return free->path;
  if (ports.empty())
    raise_fault(fault_text::device_unavailable,
                "no serial port was found; plug in the tester's USB serial adapter (or its cable "
                "into a serial port) and start again, or name the port with --port");
  std::string taken;
  for (const PortInfo& port : ports)
    taken += (taken.empty() ? "" : "; ") + port.path + ": " + port.refusal;
  raise_fault(fault_text::device_unavailable,
              "no free serial port (" + taken +
                  "); plug in the tester's USB serial adapter, or name a port with --port");
}

[[noreturn]] void fail_open(const std::string& path, const std::string& step, int error) {
  std::vector<PortInfo> ports;
  const bool missing = error == ENOENT || error == ENODEV || error == ENXIO || error == EIO;
  if (missing) ports = list_serial_ports();
  const bool refused = error == EACCES || error == EPERM;
  raise_fault(
      fault_text::device_unavailable,
      open_failure_detail(path, step, error, ports, refused ? device_access_group(path) : ""));
}

bool means_no_modem_lines(int error) {
  return error == ENOTTY || error == EINVAL || error == EOPNOTSUPP;
}

bool is_gone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

void set_line(termios& settings, FaultMarks marks) {
  cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CREAD | CLOCAL;
  settings.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
  // Marked faults let a break or a framing error reach the channel as a line fault instead of
  // passing as a plain byte.
  if (marks == FaultMarks::marked) settings.c_iflag |= INPCK | PARMRK;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  cfsetispeed(&settings, line_speed);
  cfsetospeed(&settings, line_speed);
}

// tcsetattr succeeds when any one change was taken, so the line is checked as it came back.
bool line_is_set(const termios& got, FaultMarks marks) {
  const tcflag_t cleared_input =
      IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | ICRNL | INLCR | IGNCR;
  const tcflag_t mark_bits = marks == FaultMarks::marked ? INPCK | PARMRK : 0;
  return cfgetispeed(&got) == line_speed && cfgetospeed(&got) == line_speed &&
         (got.c_cflag & CSIZE) == CS8 && (got.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
         (got.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL) &&
         (got.c_iflag & (INPCK | PARMRK)) == mark_bits && (got.c_iflag & cleared_input) == 0 &&
         (got.c_oflag & OPOST) == 0 && (got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 &&
         got.c_cc[VMIN] == 0 && got.c_cc[VTIME] == 0;
}

// Opens the line for this program alone and sets it raw, recording in `opening` what it took;
// `found`, when given, gets the settings the line had before.
void open_line(OpenInProgress& opening, const std::string& path, FaultMarks marks,
               termios* found = nullptr) {
  opening.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opening.fd < 0) fail_open(path, "open it", errno);

  // The lock holds even against root, whom TIOCEXCL lets through.
  if (::flock(opening.fd, LOCK_EX | LOCK_NB) != 0) fail_open(path, "lock it", errno);
  opening.locked = true;
  if (::ioctl(opening.fd, TIOCEXCL) == 0)
    opening.exclusive = true;
  else if (errno != ENOTTY && errno != EINVAL)
    fail_open(path, "take it for this program alone", errno);
  if (found != nullptr) {
    if (::tcgetattr(opening.fd, found) != 0) fail_open(path, "read its line settings", errno);
    opening.found_line = found;
  }
  set_raw_line(opening.fd, path, marks);
}

bool read_counters(int fd, LineCounters& counters) {
  serial_icounter_struct now{};
  if (::ioctl(fd, TIOCGICOUNT, &now) != 0) return false;
  counters = {now.overrun, now.buf_overrun, now.frame, now.brk};
  return true;
}

[[noreturn]] void device_went_away(const std::string& path, int error) {
  raise_device_gone(path + ": the device went away (" + system_says(error) + ")");
}

// The directory that holds `path`, or the nearest one above it that exists: /dev/serial/by-id
// goes with the last USB serial adapter and comes back with the next.
std::filesystem::path nearest_directory(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path directory = path.parent_path();
  while (!std::filesystem::is_directory(directory, error) && directory.has_relative_path())
    directory = directory.parent_path();
  return directory;
}

}  // namespace

std::string device_access_group(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
  const group* owner = ::getgrgid(info.st_gid);
  return owner ? owner->gr_name : std::to_string(info.st_gid);
}

std::string open_failure_detail(const std::string& path, const std::string& step, int error,
                                const std::vector<PortInfo>& ports, const std::string& group) {
  for (const OpenFailure& failure : open_failures) {
    if (failure.error == error)
      return path + ": " + failure.meaning + " (" + system_says(error) + ")" +
             advice_text(failure.advice, path, ports, group);
  }
  return path + ": cannot " + step + " (" + system_says(error) + ")";
}

LineMarkDecoder::Result LineMarkDecoder::decode(std::uint8_t* bytes, std::size_t length) {
  Result result;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t byte = bytes[i];
    switch (state_) {
      case State::data:
        if (byte == 0xFF)
          state_ = State::mark;
        else
          bytes[result.count++] = byte;
        break;
      case State::mark:
        if (byte == 0x00) {
          state_ = State::mark_zero;
          break;
        }
        // FF FF is a data byte FF; the line discipline makes no other mark, so anything else
        // after FF is a stream that cannot be trusted.
        if (byte != 0xFF) result.line_fault = true;
        bytes[result.count++] = byte == 0xFF ? byte : static_cast<std::uint8_t>(byte | 0x80);
        state_ = State::data;
        break;
      case State::mark_zero:
        result.line_fault = true;
        bytes[result.count++] = static_cast<std::uint8_t>(byte | 0x80);
        state_ = State::data;
        break;
    }
  }
  return result;
}

void set_raw_line(int fd, const std::string& path, FaultMarks marks) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) fail_open(path, "read its line settings", errno);
  set_line(settings, marks);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0)
    fail_open(path, "set 2400 baud, 8 data bits, no parity", errno);
  termios got{};
  if (::tcgetattr(fd, &got) != 0) fail_open(path, "read its line settings", errno);
  if (!line_is_set(got, marks))
    raise_fault(fault_text::device_unavailable,
                path + ": the driver did not take 2400 baud, 8 data bits, no parity, raw bytes");
}

int open_serial_line(const std::string& path, FaultMarks marks, termios* found) {
  OpenInProgress opening;
  open_line(opening, path, marks, found);
  if (found != nullptr) keep_line_settings(opening.fd, *found);
  return opening.release();
}

void release_serial_line(int fd, const termios* found) {
  forget_line_settings(fd);
  if (found != nullptr) ::tcsetattr(fd, TCSANOW, found);
  ::ioctl(fd, TIOCNXCL);
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

SerialDevice::SerialDevice(std::string path, std::filesystem::path root)
    : path_(std::move(path)), root_(std::move(root)) {}

// Through a member no subclass can take over: a virtual close() called here would be this
// class's alone anyway, whatever a subclass meant by its own.
SerialDevice::~SerialDevice() { give_back(); }

void SerialDevice::open() {
  if (fd_ >= 0) return;
  if (path_.empty()) path_ = choose_port(root_);
  // Before the port is opened at all: opening a UART raises its DTR and RTS.
  if (const auto refusal = port_refusal(path_, root_))
    raise_fault(fault_text::device_unavailable,
                path_ + ": not taken: " + *refusal +
                    "; choose another port with --port (see --list-ports)");
  // The device the program starts with is the tester's. A name that names a device again after
  // it went away (--reconnect) may lead to another one: a pseudo-terminal's number is given
  // out again at once, a ttyUSB name to the next adapter plugged in.
  if (!identity_) {
    identity_ = port_identity(path_, root_);
  } else if (const auto refusal = return_refusal(path_, *identity_, root_)) {
    raise_fault(fault_text::device_unavailable, *refusal + ": " + path_);
  }
  OpenInProgress opening;
  open_line(opening, path_, FaultMarks::marked, &found_line_);

  int lines = 0;
  if (::ioctl(opening.fd, TIOCMGET, &lines) == 0) {
    has_modem_lines_ = true;
  } else if (means_no_modem_lines(errno)) {
    has_modem_lines_ = false;
  } else {
    fail_open(path_, "read its modem lines", errno);
  }
  if (has_modem_lines_) {
    const int raise = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(opening.fd, TIOCMBIS, &raise) != 0) fail_open(path_, "raise DTR and RTS", errno);
  }
  // A USB adapter holds what it received until its latency timer runs out, 16 ms on FTDI's:
  // every echo would wait that long. Low latency sets the timer to 1 ms; a UART passes each
  // byte on at once. Best effort: a driver without the request is left as it is.
  serial_struct serial{};
  found_serial_saved_ = false;
  if (::ioctl(opening.fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    found_serial_ = serial;
    serial.flags |= ASYNC_LOW_LATENCY;
    found_serial_saved_ = ::ioctl(opening.fd, TIOCSSERIAL, &serial) == 0;
  }
  // Bytes that came in before the program opened the line answer nothing it will ask; on the PC
  // the UART held none.
  ::tcflush(opening.fd, TCIFLUSH);
  has_modem_wait_ = true;
  has_counters_ = read_counters(opening.fd, counters_);
  bytes_since_count_ = false;
  marks_ = LineMarkDecoder{};
  keep_line_settings(opening.fd, found_line_);
  fd_ = opening.release();
  stop_watching();
}

// TIOCGICOUNT is a system call on every read otherwise (on some USB adapters a transfer too).
// The counters are read when a read failed or brought a marked fault, and else at most every
// 50 ms after bytes came in: an overrun, which never shows in the stream, is still reported,
// at most that much later than its byte.
bool SerialDevice::line_counters_grew(bool now_anyway) {
  if (!has_counters_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!now_anyway && (!bytes_since_count_ || now - counted_at_ < counter_check_interval))
    return false;
  counted_at_ = now;
  bytes_since_count_ = false;
  LineCounters latest;
  if (!read_counters(fd_, latest)) return false;
  const bool grew = latest.overrun != counters_.overrun ||
                    latest.buf_overrun != counters_.buf_overrun ||
                    latest.frame != counters_.frame || latest.brk != counters_.brk;
  counters_ = latest;
  return grew;
}

PortRead SerialDevice::read(std::uint8_t* into, std::size_t room) {
  PortRead result;
  if (fd_ < 0 || room == 0) return result;
  ssize_t got = ::read(fd_, into, room);
  while (got < 0 && errno == EINTR) got = ::read(fd_, into, room);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      result.line_fault = line_counters_grew(false);
      return result;
    }
    if (is_gone(errno)) {
      result.gone = true;
      return result;
    }
    raise_fault(fault_text::device_io_error,
                path_ + ": reading failed (" + system_says(errno) + ")");
  }
  if (got == 0) {
    // With VMIN and VTIME 0 an empty read is also what a quiet line gives; only a hang-up
    // tells the two apart.
    pollfd watch{fd_, POLLIN, 0};
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      result.gone = true;
    else
      result.line_fault = line_counters_grew(false);
    return result;
  }
  bytes_since_count_ = true;
  const LineMarkDecoder::Result decoded = marks_.decode(into, static_cast<std::size_t>(got));
  result.count = decoded.count;
  result.line_fault = line_counters_grew(decoded.line_fault) || decoded.line_fault;
  return result;
}

void SerialDevice::write(std::uint8_t byte) {
  if (fd_ < 0) raise_fault(fault_text::device_io_error, path_ + ": the device is not open");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(write_room_wait_ms);
  for (;;) {
    const ssize_t put = ::write(fd_, &byte, 1);
    if (put == 1) return;
    const int error = put < 0 ? errno : EAGAIN;
    if (error == EINTR) continue;
    if (is_gone(error)) device_went_away(path_, error);
    if (error != EAGAIN && error != EWOULDBLOCK)
      raise_fault(fault_text::device_io_error,
                  path_ + ": writing failed (" + system_says(error) + ")");

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      raise_fault(fault_text::device_timeout,
                  path_ + ": the device has taken no output for a second");
    pollfd watch{fd_, POLLOUT, 0};
    if (::poll(&watch, 1, static_cast<int>(left.count())) > 0 &&
        (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
      device_went_away(path_, EIO);
  }
}

ModemLines SerialDevice::modem_lines() {
  if (!has_modem_lines_) return {};
  int lines = 0;
  if (fd_ < 0 || ::ioctl(fd_, TIOCMGET, &lines) != 0) {
    const int error = fd_ < 0 ? EBADF : errno;
    if (is_gone(error)) device_went_away(path_, error);
    raise_fault(fault_text::device_io_error,
                path_ + ": cannot read the modem lines (" + system_says(error) + ")");
  }
  return {(lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0};
}

// TIOCMIWAIT has no timeout: it waits on a helper thread while this one keeps the deadline
// and the signals. A driver without it (a pseudo-terminal, some USB adapters) is polled.
void SerialDevice::wait_modem_change(Clock& clock, int limit_ms) {
  if (fd_ < 0 || !has_modem_lines_ || !has_modem_wait_)
    return SerialPort::wait_modem_change(clock, limit_ms);
  const int fd = fd_;
  const BlockingCall change([fd] { return ::ioctl(fd, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR); });
  clock.sleep_until_readable(change.ready_fd(), std::min(limit_ms, modem_recheck_ms));
  if (change.finished() && change.result() != 0 && means_no_modem_lines(change.error())) {
    has_modem_wait_ = false;
    SerialPort::wait_modem_change(clock, limit_ms);
  }
}

// tcdrain waits until the driver says the last bit has left, the UART's FIFO and a USB
// adapter's buffer included; it has no timeout, so it too runs on a helper thread. A device
// that is not there or cannot tell has nothing left that could still go out.
bool SerialDevice::drain(Clock& clock, int limit_ms) {
  if (fd_ < 0) return true;
  const int fd = fd_;
  const BlockingCall drained([fd] { return ::tcdrain(fd); });
  const std::int64_t deadline = clock.now_ms() + limit_ms;
  for (std::int64_t left = limit_ms; !drained.finished() && left > 0;
       left = deadline - clock.now_ms())
    clock.sleep_until_readable(drained.ready_fd(), static_cast<int>(left));
  return drained.finished();
}

void SerialDevice::discard_output() {
  if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

// Runs on the way out of every fault as well, so nothing here can fail the program.
void SerialDevice::give_back() {
  stop_watching();
  if (fd_ < 0) return;
  if (has_modem_lines_) {
    const int drop = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIC, &drop);
  }
  // The port as it was found, for whatever uses it next (a getty, another terminal program).
  if (found_serial_saved_) ::ioctl(fd_, TIOCSSERIAL, &found_serial_);
  found_serial_saved_ = false;
  release_serial_line(std::exchange(fd_, -1), &found_line_);
}

void SerialDevice::close() { give_back(); }

// The descriptor of a device that went away is let go of at once: it would wake every wait, and
// a USB adapter plugged in again gets its old name back only once nothing holds the old one.
void SerialDevice::watch_for_return() {
  close();
  watch_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);  // without it, the looks alone
  watching_ = true;
  watch_directories();
  next_look_ = std::chrono::steady_clock::now() + return_recheck;
}

void SerialDevice::watch_directories() {
  if (watch_fd_ < 0) return;
  std::error_code error;
  const std::filesystem::path name = std::filesystem::absolute(path_, error);
  std::vector<std::filesystem::path> wanted{nearest_directory(name)};
  const std::filesystem::path target = std::filesystem::read_symlink(name, error);
  if (!error) {
    const std::filesystem::path beside =
        nearest_directory(target.is_absolute() ? target : name.parent_path() / target);
    if (beside != wanted.front()) wanted.push_back(beside);
  }
  // Watches are changed only when the directories are: taking one off is an event of its own,
  // which would wake the wait that set it again.
  if (wanted == watched_) return;
  for (const int watch : watches_) ::inotify_rm_watch(watch_fd_, watch);
  watches_.clear();
  watched_ = wanted;
  for (const std::filesystem::path& directory : wanted) {
    const int watch = ::inotify_add_watch(
        watch_fd_, directory.c_str(),
        IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (watch >= 0) watches_.push_back(watch);
  }
}

void SerialDevice::stop_watching() {
  if (watch_fd_ >= 0) ::close(watch_fd_);
  watch_fd_ = -1;
  watches_.clear();
  watched_.clear();
  watching_ = false;
}

bool SerialDevice::may_be_back() {
  if (!watching_) return false;
  bool stirred = false;
  alignas(inotify_event) std::array<char, 4096> events;
  for (ssize_t got = 0;
       watch_fd_ >= 0 && (got = ::read(watch_fd_, events.data(), events.size())) > 0;) {
    for (ssize_t at = 0; at < got;) {
      inotify_event event;
      std::memcpy(&event, events.data() + at, sizeof event);
      if ((event.mask & IN_IGNORED) == 0) stirred = true;  // a watch taken off stirs nothing
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  const auto now = std::chrono::steady_clock::now();
  if (!stirred && now < next_look_) return false;
  next_look_ = now + return_recheck;
  // What was created may be a directory on the way to the name (/dev/serial/by-id itself).
  watch_directories();
  std::error_code error;
  return std::filesystem::is_character_file(path_, error);
}

std::int64_t SerialDevice::wake_in_us() const {
  if (!watching_) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      next_look_ - std::chrono::steady_clock::now());
  return std::max<std::int64_t>(left.count(), 0);
}

}  // namespace vosklar
