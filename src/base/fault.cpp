#include "base/fault.hpp"

#include <array>
#include <cstdio>
#include <string_view>

namespace vosklar {

namespace {

// The number shown before the colon of a fault's place: the source file that raised it.
// New files go at the end so that the numbers already reported keep their meaning.
constexpr std::array<std::string_view, 16> source_files{
    "console.cpp",       "serial_channel.cpp", "reply.cpp",     "command.cpp",
    "setpoint_entry.cpp", "main_cycle.cpp",    "serial_device.cpp", "terminal.cpp",
    "fault.cpp",         "setpoints.cpp",      "vosklar_main.cpp", "simulated_port.cpp",
    "measurement_log.cpp", "fault_report.cpp", "picture.cpp",   "number_reader.cpp",
};

std::uint16_t file_number(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (std::size_t i = 0; i < source_files.size(); ++i)
    if (source_files[i] == name) return static_cast<std::uint16_t>(i + 1);
  return 0;
}

}  // namespace

FaultPlace fault_place(SourcePlace where) {
  return {file_number(where.file_name), static_cast<std::uint16_t>(where.line)};
}

std::string format_place(FaultPlace place) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(place.file),
                static_cast<unsigned>(place.line));
  return text;
}

void raise_fault(std::string message, std::string detail, SourcePlace where) {
  throw Fault(std::move(message), fault_place(where), std::move(detail));
}

}  // namespace vosklar
