#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "log/log_format.hpp"

namespace vosklar {

// --log FILE: one CSV line for every measurement decoded, each handed to the system in one
// write as soon as it is decoded, so that a fault or a signal loses nothing that was shown.
// A record the system did not take whole is counted as lost, and the next one still tried.
struct MeasurementLog {
  MeasurementLog() = default;
  ~MeasurementLog();
  MeasurementLog(const MeasurementLog&) = delete;
  MeasurementLog& operator=(const MeasurementLog&) = delete;

  bool is_open() const { return fd >= 0; }

  int fd = -1;
  std::string path;
  LogLayout layout = LogLayout::named;
  bool mid_line = false;  // the file does not end with a line break (a record cut short)
  int lost = 0;           // records not written whole
  int last_error = 0;     // errno of the last record lost
  // The system's write; a test puts a failing disk in its place.
  ssize_t (*write)(int fd, const void* bytes, std::size_t count) = ::write;
};

// Opens the file for appending (never truncating) and writes the header when it is new.
// Refuses what is not a regular file (a FIFO would hang the start, a device swallow the lines)
// and a file whose first line is not a log header. Returns an empty text on success, else what
// went wrong, for the operator.
std::string open_log(MeasurementLog& log, const std::string& path);
// Appends the record; false when it was not written whole (it is then counted in `lost`).
bool append_record(MeasurementLog& log, const LogRecord& record);
// "2 measurements could not be written to the log: No space left on device", the path in place
// of "the log" when one is given.
std::string lost_records_text(const MeasurementLog& log, bool with_path = false);

}  // namespace vosklar
