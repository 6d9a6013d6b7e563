#include "control/measurement_log.hpp"

#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "control/program.hpp"
#include "link/reply.hpp"

namespace vosklar {

namespace {

constexpr const char* supply_names[] = {"anode", "screen", "grid", "filament"};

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

// The shortest text that reads back as the same single: 6.3, not 6.30000019.
std::string number(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

}  // namespace

std::string log_header() {
  std::string header = "time,command";
  for (const char* name : supply_names) header += std::string(",") + name + "_v";
  for (const char* name : supply_names) header += std::string(",") + name + "_code";
  for (int j = 1; j <= field_count; ++j) header += ",raw" + std::to_string(j);
  for (int j = 1; j <= field_count; ++j) header += ",scaled" + std::to_string(j);
  return header;
}

std::string open_log(MeasurementLog& log, const std::string& path) {
  log.path = path;
  log.file.reset(std::fopen(path.c_str(), "a"));
  if (!log.file) return path + ": " + std::strerror(errno);
  if (std::ftell(log.file.get()) == 0) {
    std::fprintf(log.file.get(), "%s\n", log_header().c_str());
    std::fflush(log.file.get());
  }
  return {};
}

void append_measurement(MeasurementLog& log, const Program& program,
                        const Measurement& measurement) {
  if (!log.file) return;
  std::string line = local_time_iso8601() + "," + program.last_command;
  for (const SupplySetpoint& s : program.setpoints) line += "," + number(s.value);
  for (Supply supply : all_supplies)
    line += "," + std::to_string(static_cast<long>(
                      converter_code(supply, setpoint(program.setpoints, supply).value)));
  for (std::int16_t value : measurement.values) line += "," + std::to_string(value);
  for (float value : measurement.scaled) line += "," + number(value);
  line += "\n";
  // One write of the whole line, then out of the process's hands.
  std::fwrite(line.data(), 1, line.size(), log.file.get());
  std::fflush(log.file.get());
}

}  // namespace vosklar
