#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire.hpp"

namespace vosklar {

// The eight measurements of a reply, in reply order, as the log names them.
enum class Reading : std::size_t {
  anode1_v,
  anode2_v,
  screen1_v,
  screen2_v,
  screen_ma,
  cathode1x_ma,
  cathode5x_ma,
  negative_v
};
inline constexpr std::size_t reading_count = field_count;

// One measurement of a log: what was set and what came back, scaled as the screen shows it.
struct LogRecord {
  long point = 0;                             // the sweep's point number, 0 when the log has none
  std::string time;                           // as the log wrote it, ISO 8601
  std::array<float, 4> setpoint_v{};          // anode, screen, grid, filament
  std::array<long, 4> codes{};                // the converter codes the frame carried
  std::array<float, reading_count> scaled{};  // NaN where the log has no such column
  std::size_t line = 0;                       // in the file, for messages
};

struct LogTable {
  std::string file;
  std::vector<LogRecord> records;
  bool has_points = false;
};

struct LogReading {
  LogTable table;
  std::string error;  // "FILE:LINE: what is wrong", empty when the log was read
};

// Reads a vosklar CSV log by the names in its header, so that every version of it can be read:
// measurements named raw1..raw8 and scaled1..scaled8, or anode1_v .. negative_v with their
// _raw forms; setpoints as anode_v .. filament_v or as their codes; a point column when a sweep
// wrote it. A scaled value the log lacks is made from its raw one.
LogReading read_log_text(std::string_view text, std::string_view file_name);
// The points of the sweep a log holds. A sweep logs the replies to what it sends around its
// points too (filaments on, all off), unnumbered, like measurements made by hand; a log with
// numbered points keeps only those. A log without any is all measurements by hand, kept whole.
LogTable sweep_points_of(const LogTable& log);
LogReading read_log_file(const std::string& path);

}  // namespace vosklar
