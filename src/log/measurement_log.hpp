#pragma once
#include <string>

#include "base/files.hpp"
#include "log/log_format.hpp"

namespace vosklar {

// --log FILE: one CSV line for every measurement decoded, each handed to the system in one
// write and synced to the disk as soon as it is decoded, so that a fault, a signal or a power
// cut loses nothing that was shown. A record the system did not take whole is counted as lost,
// and the next one still tried.
struct MeasurementLog {
  bool is_open() const { return file.is_open(); }

  AppendedFile file;
  LogLayout layout = LogLayout::in_units;
};

// Opens the file for appending (never truncating) and writes the header when it is new.
// Refuses what is not a regular file (a FIFO would hang the start, a device swallow the lines)
// as every appended file is refused, and a file whose first line is not a log header. Returns
// an empty text on success, else what went wrong, for the operator.
std::string open_log(MeasurementLog& log, const std::string& path);
// Appends the record and syncs it; false when it did not reach the disk whole (it is then
// counted in `file.lost`).
bool append_record(MeasurementLog& log, const LogRecord& record);
// "2 measurements could not be written to the log: No space left on device", the path in place
// of "the log" when one is given.
std::string lost_records_text(const MeasurementLog& log, bool with_path = false);

}  // namespace vosklar
