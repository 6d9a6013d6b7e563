#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "base/wire.hpp"
#include "profile/tester_profile.hpp"

namespace vosklar {

struct Measurement;
struct SentFrame;

// One measurement as the log holds it: what was set and what came back, scaled as the screen
// shows it. The same record is written to the log and read back from it.
struct LogRecord {
  long point = 0;       // the sweep's point number, 0 when measured by hand or the log has none
  std::string time;     // ISO 8601, local time with its offset
  std::string command;  // "01" to "06"; empty before the first frame: no setpoints are known
  std::string valve;    // --valve: the valve list's name of the type on the socket, or empty
  std::string label;    // --label: a serial number or a socket position, or empty
  std::array<float, 4> setpoint_v{};          // anode, screen, grid, filament
  std::array<long, 4> codes{};                // the converter codes the frame carried
  std::array<long, reading_count> raw{};      // the fields' readings; 0 where the log has none
  std::array<float, reading_count> scaled{};  // NaN where the log has no such column
  std::array<double, reading_count> units{};  // each field in volts or milliamperes, by the profile
  MeasuredCurrents currents;                  // the anode's, the screen's and the cathode's
  std::size_t line = 0;                       // in the file, for messages
};

struct LogTable {
  std::string file;
  std::vector<LogRecord> records;
  bool has_points = false;
};

// The record of a measurement and of the frame it answered, decoded at `time`, its fields worth
// what the tester's profile says.
LogRecord record_of(const SentFrame& frame, const Measurement& measurement, std::string time,
                    const TesterProfile& profile);
// The record's fields in volts and milliamperes, from its raw fields.
void apply_profile(LogRecord& record, const TesterProfile& profile);
// Now, as a record's time: "2026-03-01T14:05:09.250+01:00".
std::string local_time_iso8601();

}  // namespace vosklar
