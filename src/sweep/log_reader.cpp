#include "sweep/log_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/wire.hpp"
#include "setpoints/setpoints.hpp"
#include "sweep/supply_values.hpp"
#include "sweep/text_file.hpp"

namespace vosklar {

namespace {

constexpr std::array<std::string_view, reading_count> reading_names{
    "anode1_v",  "anode2_v",     "screen1_v",    "screen2_v",
    "screen_ma", "cathode1x_ma", "cathode5x_ma", "negative_v"};
// What the screen calls them, for a message about a missing column.
constexpr std::array<std::string_view, reading_count> reading_labels{"Anode_1",
                                                                     "Anode_2",
                                                                     "Screen_1",
                                                                     "Screen_2",
                                                                     "Screen Current",
                                                                     "Cathode 1X Current",
                                                                     "Cathode 5X Current",
                                                                     "Negative Supply"};

// As the reply decodes them.
double scale_raw(std::size_t reading, double raw) { return raw * units_per_step[reading]; }

std::optional<double> number_of(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Where each quantity stands in a record; -1 when the header does not name it.
struct Columns {
  int point = -1;
  int time = -1;
  std::array<int, 4> setpoint_v{-1, -1, -1, -1};
  std::array<int, 4> codes{-1, -1, -1, -1};
  std::array<int, reading_count> scaled{};
  std::array<int, reading_count> raw{};
  Columns() {
    scaled.fill(-1);
    raw.fill(-1);
  }
};

Columns columns_of(const std::vector<std::string_view>& header) {
  Columns columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string_view name = header[i];
    const int at = static_cast<int>(i);
    if (name == "point") columns.point = at;
    if (name == "time") columns.time = at;
    for (Supply supply : all_supplies) {
      const auto s = static_cast<std::size_t>(supply);
      if (name == std::string(supply_name(supply)) + "_v") columns.setpoint_v[s] = at;
      if (name == std::string(supply_name(supply)) + "_code") columns.codes[s] = at;
    }
    for (std::size_t j = 0; j < reading_count; ++j) {
      const std::string_view full = reading_names[j];
      const std::string_view bare = full.substr(0, full.rfind('_'));  // anode1, cathode1x
      const std::string number = std::to_string(j + 1);
      if (name == full || name == "scaled" + number) columns.scaled[j] = at;
      if (name == std::string(full) + "_raw" || name == std::string(bare) + "_raw" ||
          name == "raw" + number)
        columns.raw[j] = at;
    }
  }
  return columns;
}

std::string check_columns(const Columns& columns) {
  for (Supply supply : all_supplies) {
    const auto s = static_cast<std::size_t>(supply);
    if (columns.setpoint_v[s] < 0 && columns.codes[s] < 0)
      return "the header names no " + std::string(supply_name(supply)) + " setpoint";
  }
  for (Reading needed : {Reading::anode1_v, Reading::cathode1x_ma, Reading::cathode5x_ma}) {
    const auto j = static_cast<std::size_t>(needed);
    if (columns.scaled[j] < 0 && columns.raw[j] < 0)
      return "the header names no " + std::string(reading_labels[j]) + " column";
  }
  return {};
}

std::string read_record(const std::vector<std::string_view>& fields, const Columns& columns,
                        LogRecord& record) {
  auto field = [&](int at, const char* what, double& value) -> std::string {
    if (at < 0) return {};
    const auto number = number_of(fields[static_cast<std::size_t>(at)]);
    if (!number)
      return std::string(what) + " \"" + std::string(fields[static_cast<std::size_t>(at)]) +
             "\" is not a number";
    value = *number;
    return {};
  };
  double value = 0;
  if (columns.time >= 0) record.time = std::string(fields[static_cast<std::size_t>(columns.time)]);
  // A measurement made by hand in the same log has an empty point.
  if (columns.point >= 0 && !fields[static_cast<std::size_t>(columns.point)].empty()) {
    if (auto error = field(columns.point, "point", value); !error.empty()) return error;
    record.point = static_cast<long>(value);
  }
  for (Supply supply : all_supplies) {
    const auto s = static_cast<std::size_t>(supply);
    const std::string name(supply_name(supply));
    double volts = std::numeric_limits<double>::quiet_NaN();
    double code = std::numeric_limits<double>::quiet_NaN();
    if (auto error = field(columns.setpoint_v[s], name.c_str(), volts); !error.empty())
      return error;
    if (auto error = field(columns.codes[s], name.c_str(), code); !error.empty()) return error;
    // One of the two is enough: the code follows from the volts, the volts nearly from the code.
    if (std::isnan(code)) code = converter_code(supply, static_cast<float>(volts));
    if (std::isnan(volts)) {
      volts = code / supply_info(supply).steps_per_volt;
      if (supply_info(supply).magnitude) volts = -volts;
    }
    record.setpoint_v[s] = static_cast<float>(volts);
    record.codes[s] = std::lround(code);
  }
  for (std::size_t j = 0; j < reading_count; ++j) {
    double scaled = std::numeric_limits<double>::quiet_NaN();
    double raw = std::numeric_limits<double>::quiet_NaN();
    const std::string label(reading_labels[j]);
    if (auto error = field(columns.scaled[j], label.c_str(), scaled); !error.empty()) return error;
    if (auto error = field(columns.raw[j], label.c_str(), raw); !error.empty()) return error;
    if (std::isnan(scaled) && !std::isnan(raw)) scaled = scale_raw(j, raw);
    record.scaled[j] = static_cast<float>(scaled);
  }
  return {};
}

}  // namespace

LogReading read_log_text(std::string_view text, std::string_view file_name) {
  LogReading reading;
  reading.table.file = std::string(file_name);
  Columns columns;
  std::size_t header_fields = 0;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    std::string_view line = take_line(text);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string where = std::string(file_name) + ":" + std::to_string(line_number) + ": ";
    const std::vector<std::string_view> fields = split(line, ',');
    if (header_fields == 0) {
      columns = columns_of(fields);
      if (std::string error = check_columns(columns); !error.empty()) {
        reading.error = where + "not a vosklar log: " + error;
        return reading;
      }
      header_fields = fields.size();
      reading.table.has_points = columns.point >= 0;
      continue;
    }
    if (fields.size() != header_fields) {
      reading.error = where + std::to_string(fields.size()) + " fields, the header has " +
                      std::to_string(header_fields);
      return reading;
    }
    LogRecord record;
    record.line = line_number;
    if (std::string error = read_record(fields, columns, record); !error.empty()) {
      reading.error = where + error;
      return reading;
    }
    reading.table.records.push_back(record);
  }
  if (header_fields == 0) reading.error = std::string(file_name) + ": empty, not a vosklar log";
  return reading;
}

LogTable sweep_points_of(const LogTable& log) {
  const bool numbered = std::any_of(log.records.begin(), log.records.end(),
                                    [](const LogRecord& r) { return r.point > 0; });
  if (!numbered) return log;
  LogTable points = log;
  std::erase_if(points.records, [](const LogRecord& r) { return r.point <= 0; });
  return points;
}

LogReading read_log_file(const std::string& path) {
  const std::optional<std::string> text = read_text_file(path);
  if (!text) {
    LogReading reading;
    reading.error = path + ": " + std::strerror(errno);
    return reading;
  }
  return read_log_text(*text, path);
}

}  // namespace vosklar
