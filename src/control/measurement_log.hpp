#pragma once
#include <cstdio>
#include <memory>
#include <string>

namespace vosklar {

struct Program;
struct Measurement;

// --log FILE: one CSV line for every measurement decoded, appended and flushed at once so that
// a fault or a signal loses nothing that was shown.
struct MeasurementLog {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
  std::string path;
};

// Opens the file for appending (never truncating) and writes the header when it is new.
// Returns an empty text on success, else what went wrong, for the operator.
std::string open_log(MeasurementLog& log, const std::string& path);
void append_measurement(MeasurementLog& log, const Program& program,
                        const Measurement& measurement);
// The header line, also the column order of every record.
std::string log_header();

}  // namespace vosklar
