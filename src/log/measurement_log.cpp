#include "log/measurement_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vosklar {

namespace {

// Hands the bytes to the system; false, with errno set, when it did not take them all. A disk
// that fills up takes the first part of a line and refuses the rest.
bool write_out(MeasurementLog& log, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = log.write(log.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    log.mid_line = bytes[static_cast<std::size_t>(n) - 1] != '\n';
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The first line of an existing file, read up to a little more than any header is long.
std::string first_line(int fd) {
  char text[1024];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return {};
  const std::string_view start(text, static_cast<std::size_t>(n));
  return std::string(start.substr(0, start.find('\n')));
}

}  // namespace

MeasurementLog::~MeasurementLog() {
  if (fd >= 0) ::close(fd);
}

std::string open_log(MeasurementLog& log, const std::string& path) {
  log.path = path;
  const auto refusal = [&](const std::string& why) {
    if (log.fd >= 0) ::close(log.fd);
    log.fd = -1;
    return path + ": " + why;
  };
  const std::string not_regular =
      "not a regular file (a FIFO, a device or a directory); the log must be a file";
  struct stat about {};
  if (::stat(path.c_str(), &about) == 0 && !S_ISREG(about.st_mode)) return refusal(not_regular);
  // Without waiting: a FIFO put there since the look above must not hold the start up.
  log.fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (log.fd < 0) return refusal(std::strerror(errno));
  if (::fstat(log.fd, &about) != 0) return refusal(std::strerror(errno));
  if (!S_ISREG(about.st_mode)) return refusal(not_regular);

  if (about.st_size == 0) {
    log.layout = LogLayout::named;
    if (!write_out(log, log_header() + "\n"))
      return refusal(std::string("cannot write the header: ") + std::strerror(errno));
    return {};
  }
  const std::string header = first_line(log.fd);
  if (header == log_header(LogLayout::named)) {
    log.layout = LogLayout::named;
  } else if (header == log_header(LogLayout::numbered)) {
    log.layout = LogLayout::numbered;
  } else if (header == log_header(LogLayout::named_without_points)) {
    log.layout = LogLayout::named_without_points;
  } else {
    return refusal(
        "not a vosklar log (its first line is not the log's header); name a new file or an "
        "earlier log");
  }
  char last = '\n';
  log.mid_line = ::pread(log.fd, &last, 1, about.st_size - 1) == 1 && last != '\n';
  return {};
}

bool append_record(MeasurementLog& log, const LogRecord& record) {
  if (log.fd < 0) return false;
  // A record cut short before (a full disk, a file cut by hand) keeps its own line.
  const std::string line =
      std::string(log.mid_line ? "\n" : "") + record_line(record, log.layout) + "\n";
  if (write_out(log, line)) return true;
  log.last_error = errno;
  ++log.lost;
  return false;
}

std::string lost_records_text(const MeasurementLog& log, bool with_path) {
  return std::to_string(log.lost) + (log.lost == 1 ? " measurement" : " measurements") +
         " could not be written to " + (with_path ? log.path : std::string("the log")) + ": " +
         std::strerror(log.last_error);
}

}  // namespace vosklar
