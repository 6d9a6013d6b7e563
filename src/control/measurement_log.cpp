#include "control/measurement_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>

#include "link/command.hpp"
#include "link/reply.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

namespace {

// What one record is made of: the measurement, the frame it answered, the time it was decoded.
struct RecordParts {
  const std::string& time;
  const SentFrame& frame;
  const Measurement& measurement;
};

std::string time_of(const RecordParts& r) { return r.time; }
std::string command_of(const RecordParts& r) { return r.frame.command; }
// Before the first frame there are no setpoints a measurement was made at: the cells stay empty.
template <std::size_t supply>
std::string volts_of(const RecordParts& r) {
  return r.frame.command.empty() ? std::string() : volts_text(r.frame.volts[supply]);
}
template <std::size_t supply>
std::string code_of(const RecordParts& r) {
  return r.frame.command.empty() ? std::string()
                                 : std::to_string(static_cast<long>(r.frame.codes[supply]));
}
// A sweep numbers its points from 1; a measurement made by hand has none.
std::string point_of(const RecordParts& r) {
  return r.frame.point > 0 ? std::to_string(r.frame.point) : std::string();
}
template <std::size_t field>
std::string raw_of(const RecordParts& r) {
  return std::to_string(r.measurement.values[field]);
}
template <std::size_t field>
std::string scaled_of(const RecordParts& r) {
  return volts_text(r.measurement.scaled[field]);
}

struct LogColumn {
  std::string_view name;           // in a log written now
  std::string_view numbered_name;  // in a log of the older layout; empty: not one of its columns
  std::string (*value)(const RecordParts&);
};

// The columns in their order, for the header and every record alike. The eight measurements
// are named as the screen labels them (rows 24, 31 and 32), with their units.
constexpr std::array log_columns{
    LogColumn{"time", "time", time_of},
    LogColumn{"command", "command", command_of},
    LogColumn{"anode_v", "anode_v", volts_of<0>},
    LogColumn{"screen_v", "screen_v", volts_of<1>},
    LogColumn{"grid_v", "grid_v", volts_of<2>},
    LogColumn{"filament_v", "filament_v", volts_of<3>},
    LogColumn{"anode_code", "anode_code", code_of<0>},
    LogColumn{"screen_code", "screen_code", code_of<1>},
    LogColumn{"grid_code", "grid_code", code_of<2>},
    LogColumn{"filament_code", "filament_code", code_of<3>},
    LogColumn{"anode1_v_raw", "raw1", raw_of<0>},
    LogColumn{"anode2_v_raw", "raw2", raw_of<1>},
    LogColumn{"screen1_v_raw", "raw3", raw_of<2>},
    LogColumn{"screen2_v_raw", "raw4", raw_of<3>},
    LogColumn{"screen_ma_raw", "raw5", raw_of<4>},
    LogColumn{"cathode1x_ma_raw", "raw6", raw_of<5>},
    LogColumn{"cathode5x_ma_raw", "raw7", raw_of<6>},
    LogColumn{"negative_v_raw", "raw8", raw_of<7>},
    LogColumn{"anode1_v", "scaled1", scaled_of<0>},
    LogColumn{"anode2_v", "scaled2", scaled_of<1>},
    LogColumn{"screen1_v", "scaled3", scaled_of<2>},
    LogColumn{"screen2_v", "scaled4", scaled_of<3>},
    LogColumn{"screen_ma", "scaled5", scaled_of<4>},
    LogColumn{"cathode1x_ma", "scaled6", scaled_of<5>},
    LogColumn{"cathode5x_ma", "scaled7", scaled_of<6>},
    LogColumn{"negative_v", "scaled8", scaled_of<7>},
    // Last, so that the columns before it stand where the first logs had them.
    LogColumn{"point", "", point_of},
};

std::string_view column_name(const LogColumn& column, LogLayout layout) {
  switch (layout) {
    case LogLayout::named:
      return column.name;
    case LogLayout::numbered:
      return column.numbered_name;
    case LogLayout::named_without_points:
      break;
  }
  return column.name == "point" ? std::string_view() : column.name;
}

std::string record_line(const RecordParts& record, LogLayout layout) {
  std::string line;
  for (const LogColumn& column : log_columns) {
    if (column_name(column, layout).empty()) continue;
    if (!line.empty()) line += ',';
    line += column.value(record);
  }
  return line;
}

std::string local_time_iso8601() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[40];
  char zone[8];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm; ISO 8601 writes +hh:mm
  std::string text = stamp;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  text += fraction;
  std::string offset = zone;
  if (offset.size() == 5) offset.insert(3, ":");
  return text + offset;
}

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

std::string log_header(LogLayout layout) {
  std::string header;
  for (const LogColumn& column : log_columns) {
    const std::string_view name = column_name(column, layout);
    if (name.empty()) continue;
    if (!header.empty()) header += ',';
    header += name;
  }
  return header;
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

bool append_measurement(MeasurementLog& log, const SentFrame& frame,
                        const Measurement& measurement) {
  if (log.fd < 0) return false;
  const std::string time = local_time_iso8601();
  // A record cut short before (a full disk, a file cut by hand) keeps its own line.
  const std::string line = std::string(log.mid_line ? "\n" : "") +
                           record_line({time, frame, measurement}, log.layout) + "\n";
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
