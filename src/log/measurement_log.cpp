#include "log/measurement_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace vosklar {

std::string open_log(MeasurementLog& log, const std::string& path) {
  if (std::string refusal = open_appended(log.file, path); !refusal.empty()) return refusal;
  const auto refusal = [&](const std::string& why) {
    close_appended(log.file);
    return path + ": " + why;
  };
  const std::string header = first_line(log.file);
  if (header.empty() && ::lseek(log.file.fd, 0, SEEK_END) == 0) {
    log.layout = LogLayout::in_units;
    if (!append_line(log.file, log_header(), true))
      return refusal(std::string("cannot write the header: ") + std::strerror(errno));
    return {};
  }
  if (header == log_header(LogLayout::in_units)) {
    log.layout = LogLayout::in_units;
  } else if (header == log_header(LogLayout::named)) {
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
  return {};
}

bool append_record(MeasurementLog& log, const LogRecord& record) {
  // A line cut by hand before keeps its own line; a record the disk cuts short is taken back.
  return append_line(log.file, record_line(record, log.layout), true);
}

std::string lost_records_text(const MeasurementLog& log, bool with_path) {
  const int lost = log.file.lost;
  return std::to_string(lost) + (lost == 1 ? " measurement" : " measurements") +
         " could not be written to " + (with_path ? log.file.path : std::string("the log")) + ": " +
         std::strerror(log.file.last_error);
}

}  // namespace vosklar
