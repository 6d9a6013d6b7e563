#include "base/fault.hpp"

#include <array>
#include <string_view>

#include "base/text.hpp"

namespace vosklar {

namespace {

// The number shown before the colon of a fault's place: the source file that raised it. Every
// source file of the programs has one, so that a fault raised anywhere names its file. New
// files go at the end so that the numbers already reported keep their meaning.
constexpr std::array<std::string_view, 83> source_files{
    "console.cpp",
    "serial_channel.cpp",
    "reply.cpp",
    "command.cpp",
    "setpoint_entry.cpp",
    "main_cycle.cpp",
    "serial_device.cpp",
    "terminal.cpp",
    "fault.cpp",
    "setpoints.cpp",
    "vosklar_main.cpp",
    "simulated_port.cpp",
    "measurement_log.cpp",
    "fault_report.cpp",
    "picture.cpp",
    "number_reader.cpp",
    // 0011 onwards
    "options.cpp",
    "vosklar_tester_main.cpp",
    "screen_layout.cpp",
    "session.cpp",
    "cp437.cpp",
    "headless_io.cpp",
    "key_decoder.cpp",
    "port_list.cpp",
    "renderer.cpp",
    "line_editor.cpp",
    "compare.cpp",
    "curves.cpp",
    "log_format.cpp",
    "plot_files.cpp",
    "supply_values.cpp",
    "svg_plot.cpp",
    "sweep_plan.cpp",
    "text_file.cpp",
    "valve_list.cpp",
    "tester.cpp",
    "tester_behaviour.cpp",
    "valve_model.cpp",
    "terminal_room.cpp",
    "sweep_run.cpp",
    "sweep_setup.cpp",
    "line_trace.cpp",
    "blocking_call.cpp",
    "line_rescue.cpp",
    "point_index.cpp",
    "text.cpp",
    "setpoint_rows.cpp",
    "log_record.cpp",
    "valve_law.cpp",
    "batch.cpp",
    "matching.cpp",
    "operating_point.cpp",
    "valve_parameters.cpp",
    "verdict.cpp",
    "valve_test_run.cpp",
    "tester_profile.cpp",
    "profile_file.cpp",
    "valve_names.cpp",
    "files.cpp",
    "paths.cpp",
    "line_pacing.cpp",
    "tester_line.cpp",
    "signals.cpp",
    "design_plot.cpp",
    "fit_family.cpp",
    "fit_files.cpp",
    "model_fit.cpp",
    "spice_model.cpp",
    "monotonic_clock.cpp",
    "signalled_io.cpp",
    "address.cpp",
    "inventory.cpp",
    "postgres_engine.cpp",
    "sqlite_engine.cpp",
    "dot_picture.cpp",
    "family_view.cpp",
    "family_match.cpp",
    "calibration.cpp",
    "calibration_run.cpp",
    "life_test.cpp",
    "modes.cpp",
    "mode_runs.cpp",
    "console_run.cpp",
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
  return hex_word(place.file) + ":" + hex_word(place.line);
}

void raise_fault(std::string message, std::string detail, SourcePlace where) {
  throw Fault(std::move(message), fault_place(where), std::move(detail));
}

void raise_device_gone(std::string detail, SourcePlace where) {
  throw DeviceGone(fault_text::device_io_error, fault_place(where), std::move(detail));
}

}  // namespace vosklar
