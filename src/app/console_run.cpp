// The console on the tester's line: the terminal or the headless output, the log, the trace,
// the inventory and the port made ready, the program run, and its outcome said.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/mode_runs.hpp"
#include "app/sweep_setup.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "control/calibration_run.hpp"
#include "control/program.hpp"
#include "link/line_trace.hpp"
#include "link/serial_channel.hpp"
#include "log/measurement_log.hpp"
#include "platform/cp437.hpp"
#include "platform/headless_io.hpp"
#include "platform/port_list.hpp"
#include "platform/serial_device.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "platform/terminal_room.hpp"
#include "tester/simulated_port.hpp"

namespace vosklar {

namespace {

constexpr int unknown_terminal_rows = 25;
constexpr int headless_rows = 50;

// The host's name, the bench's name when its config gives none.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this bench";
  return name;
}

// What is wrong with writing the calibrated profile to `path` and keeping the old one beside it;
// the user's own folder is made when it is not there yet.
std::string calibration_file_refusal(const std::string& path, const ConsoleOptions& options) {
  if (path.empty())
    return "neither XDG_CONFIG_HOME nor HOME says where the tester profile goes: give "
           "--tester-profile FILE";
  if (options.profile_path.empty()) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return path + ": its folder cannot be made: " + error.message();
  }
  for (const std::string& file : {path, path + ".old"})
    if (std::string refusal = path_refusal(file, FileUse::output); !refusal.empty())
      return "the calibrated profile: " + refusal;
  return {};
}

// What the console holds for its run, given back on every way out, in the order it must go:
// the channel closed first (the last bytes drained, the port's settings given back), then the
// terminal or the headless output as they were found.
class Holdings {
 public:
  Holdings(TerminalIo& terminal, HeadlessIo& headless) : terminal_(terminal), headless_(headless) {}
  Holdings(const Holdings&) = delete;
  Holdings& operator=(const Holdings&) = delete;
  ~Holdings() { give_back(); }

  void hold(SerialChannel& channel) { channel_ = &channel; }
  void give_back() {
    // The console may be gone already (an exception on its way out): the channel's close waits,
    // and a repaint in that wait must not draw it.
    terminal_.forget_console();
    if (channel_) close(*channel_);
    channel_ = nullptr;
    terminal_.give_back();
    headless_.give_back();
  }

 private:
  TerminalIo& terminal_;
  HeadlessIo& headless_;
  SerialChannel* channel_ = nullptr;
};

// The simulated tester puts the valve on its socket by its type; one it has no model of would
// answer as its EL84 does, which the operator must know before trusting a curve. Said at once;
// the text, for the status line too, or empty.
std::string no_model_warning(const ConsoleOptions& options, const RunSetup& setup,
                             const ValveModel* model) {
  if (!options.simulate || setup.valve.empty() || model) return {};
  // Short enough for the status line's 80 columns with a valve name of a dozen characters.
  std::string warning = "no simulation model for " + setup.valve + ": simulated as an " +
                        std::string(default_valve_model().name);
  say_error("vosklar", warning);
  return warning;
}

// The keyboard and screen are checked before anything is opened: a terminal that cannot
// place its cursor would show the console as a scroll of escape sequences.
bool terminal_can_draw(TerminalIo& terminal) {
  if (!terminal.is_terminal() || can_address_cursor(std::getenv("TERM"))) return true;
  std::fputs(
      "vosklar: this terminal (TERM is unset or dumb) cannot place its cursor, so the\n"
      "console cannot be drawn: start it in a terminal emulator, or set TERM to the\n"
      "terminal's type (for example TERM=xterm-256color)\n",
      stderr);
  return false;
}

// What the console opens for its run before the tester hears anything: the log and the trace
// it appends to, the inventory a test is kept in, what the calibration writes.
struct Openings {
  MeasurementLog log;
  LineTrace trace;
  InventoryOpening inventory;
  CalibrationSettings calibration;
};

// Opens them, or says why not: the status the program then ends with.
std::optional<int> open_for_run(const ConsoleOptions& options, const ModeInputs& in,
                                const RunSetup& setup, TerminalIo& terminal, Openings& opened) {
  // Past a file-size limit a write is refused like one to a full disk, and counted as lost,
  // instead of ending the program.
  if (!options.log_path.empty() || !options.trace_path.empty()) ignore_file_size_signal();
  if (!options.log_path.empty()) {
    if (const std::string error = open_log(opened.log, options.log_path); !error.empty()) {
      say_error("vosklar", "cannot open the log: " + error);
      return exit_status::usage;
    }
  }
  if (!options.trace_path.empty()) {
    if (const std::string error = open_trace(opened.trace, options.trace_path, terminal);
        !error.empty()) {
      say_error("vosklar", "cannot open the trace: " + error);
      return exit_status::usage;
    }
    opened.trace.glyph = cp437_glyph_utf8;
  }
  // Every test is kept: an inventory that cannot take it is refused before the tester hears
  // anything.
  if (setup.test) {
    opened.inventory = inventory_of(options);
    if (!opened.inventory.inventory) return fail(opened.inventory.error);
  }
  if (options.batch && !terminal.is_terminal())
    return fail("--batch asks for each valve's label on the console: it needs a terminal");
  // The calibration writes the profile in use; that it can is known before the tester hears
  // anything, and a run without a terminal has nobody to type the meter's readings.
  if (options.calibrate) {
    if (!terminal.is_terminal() && !options.meter)
      return fail(
          "--calibrate without a terminal has nobody to type the meter's readings: give --meter "
          "V1,V2");
    if (const std::string refusal = calibration_file_refusal(in.profile_file, options);
        !refusal.empty())
      return fail(refusal);
    opened.calibration = {*options.resistor_ohms, options.meter, in.profile_file};
  }
  return std::nullopt;
}

// Without a terminal the port is still opened first, so that a fault there is reported on the
// redirected output; then the program ends, having no screen to draw on. With one, the
// terminal must have room for the console before the port is opened and its DSR awaited.
// A sweep runs headless instead, its progress on the standard error. The status the program
// ends with when the operator gives up waiting for room.
std::optional<int> take_over(const ConsoleOptions& options, TerminalIo& terminal,
                             HeadlessIo& headless, bool run_headless) {
  if (run_headless) {
    headless.take_over();
  } else if (terminal.is_terminal()) {
    terminal.take_over();
    if (options.esc_wait_ms) terminal.set_esc_wait(*options.esc_wait_ms);
    try {
      if (!wait_for_room(terminal)) return exit_status::usage;
    } catch (const Signalled& signalled) {
      return exit_status::signal_base + signalled.signal_number;
    }
  }
  return std::nullopt;
}

// The tester the console talks to: the simulated one, the port named, or the first free one.
std::unique_ptr<SerialPort> tester_port(const ConsoleOptions& options, const ModeInputs& in, Io& io,
                                        const ValveModel* model) {
  if (options.simulate)
    return make_simulated_port(
        io, *options.simulate,
        worn_valve(model ? *model : default_valve_model(),
                   options.emission_percent.value_or(default_emission_percent)),
        options.noise_percent,
        // A tester off by a field error is the shipped one off: what its fields are worth in
        // the profile in use (a calibrated one) is what the calibration is to find.
        options.field_error_percent ? default_tester_profile() : in.profile,
        options.noise_seed.value_or(default_noise_seed),
        CalibrationBench{options.resistor_ohms, options.field_error_percent});
  if (options.port_given) return std::make_unique<SerialDevice>(options.port);
  // The first free port; with none the device's open says that none was found, and why.
  const DefaultPort chosen = default_port();
  auto port = std::make_unique<SerialDevice>(chosen.path);
  if (!chosen.status.empty()) io.set_status(chosen.status);
  return port;
}

// What start-up hands the program: the command line's settings and what was opened for them.
void hand_over(Program& program, const ConsoleOptions& options, const ModeInputs& in,
               const RunSetup& setup, Openings& opened) {
  if (options.char_pause_ms) program.session.char_pause_ms = *options.char_pause_ms;
  ProgramInputs& inputs = program.inputs;
  if (opened.log.is_open()) inputs.log = &opened.log;
  inputs.start = setup.start;
  inputs.profile = in.profile;
  inputs.valve = setup.valve;
  inputs.label = options.label;
  if (setup.sweep) inputs.sweep = &*setup.sweep;
  if (setup.test) inputs.test = &*setup.test;
  if (options.calibrate) inputs.calibration = &opened.calibration;
  inputs.inventory = opened.inventory.inventory.get();
  inputs.local_inventory = local_inventory_file();
  inputs.batch = options.batch;
  inputs.kept_as.bench = options.bench.empty() ? host_name() : options.bench;
  if (!options.log_path.empty()) {
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(options.log_path, error);
    inputs.kept_as.log_path = error ? options.log_path : whole.string();
  }
  inputs.kept_as.tester_profile = in.profile_name;
}

// The status after the run, with what the run left said where it stays now that the terminal
// is given back; a normal end gives way to what a script must hear.
int outcome_status(int status, const ProgramOutcome& outcome, bool run_headless) {
  // The status line went with the terminal: how the sweep ended, and whether all off went out,
  // is said once more where it stays. Headless, the progress lines have said it already.
  if (!run_headless && !outcome.farewell.empty()) say_error("vosklar", outcome.farewell);
  // What a test found: on the standard output headless, beside the farewell on a terminal.
  if (status == exit_status::normal) status = outcome.verdict_status;
  if (!outcome.report.empty() && !run_headless)
    std::fputs(printable_lines(outcome.report).c_str(), stderr);
  if (!outcome.report.empty() && run_headless && !print_out("vosklar", outcome.report) &&
      status == exit_status::normal)
    status = output_refused;
  // A file named that could not be written, as for any other mode; the farewell said why.
  if ((outcome.picture_lost || outcome.profile_lost) && status == exit_status::normal)
    status = exit_status::usage;
  // The report said why; a script must hear that a test shown is kept nowhere.
  if (outcome.tests_not_kept > 0 && status == exit_status::normal) status = exit_status::log_lost;
  return status;
}

// The status once the log and the trace are closed: a normal end that lost records of either
// is said, and not a success.
int files_status(int status, Openings& opened) {
  if (opened.log.file.lost > 0) {
    say_error("vosklar", lost_records_text(opened.log, true));
    if (status == exit_status::normal) status = exit_status::log_lost;
  }
  close_trace(opened.trace);
  if (const std::string lost = lost_trace_text(opened.trace); !lost.empty()) {
    say_error("vosklar", lost);
    if (status == exit_status::normal) status = exit_status::log_lost;
  }
  return status;
}

}  // namespace

int run_console(const ConsoleOptions& options, const ModeInputs& in) {
  RunSetup setup = setup_run(options, in.valves);
  if (!setup.error.empty()) return fail(setup.error);
  const ValveModel* model = setup.valve.empty() ? nullptr : find_valve_model(setup.valve);
  const std::string no_model = no_model_warning(options, setup, model);
  TerminalIo terminal(0, 1);
  if (!terminal_can_draw(terminal)) return exit_status::usage;
  Openings opened;
  if (const std::optional<int> status = open_for_run(options, in, setup, terminal, opened))
    return *status;

  HeadlessIo headless;
  // Declared before the holdings, so that the port and the channel outlive them: the holdings
  // close the channel on every way out, an exception's too.
  std::unique_ptr<SerialPort> port;
  SerialChannel channel;
  Holdings holdings(terminal, headless);
  const bool run_headless =
      (setup.sweep || setup.test || options.calibrate) && !terminal.is_terminal();
  Io& io = run_headless ? static_cast<Io&>(headless) : terminal;
  if (const std::optional<int> status = take_over(options, terminal, headless, run_headless))
    return *status;
  port = tester_port(options, in, io, model);
  // Headless, the status line is the standard error, which has said it already.
  if (!no_model.empty() && !run_headless) io.set_status(no_model);
  // What --over-limits let through is said where the operator looks first.
  if (!setup.over_limits.empty())
    io.set_status(io.status().empty() ? setup.over_limits
                                      : std::string(io.status()) + "; " + setup.over_limits);

  // The console keeps the height the terminal had at start, as the PC's text mode did.
  // Headless, nobody sees the console, but every point still goes through it: a PC's 50 rows.
  Console console = make_console(run_headless          ? headless_rows
                                 : terminal.rows() > 0 ? terminal.rows()
                                                       : unknown_terminal_rows);
  channel = make_channel(*port, io);
  holdings.hold(channel);
  channel.reconnect = options.reconnect;
  if (opened.trace.is_open()) channel.trace = &opened.trace;
  Program program{io, console, channel};
  hand_over(program, options, in, setup, opened);

  int status = exit_status::fault;
  try {
    status = run(program);
  } catch (const NoTerminal&) {
    holdings.give_back();
    std::fputs("vosklar: the console needs a terminal on its standard input and output\n", stderr);
    return exit_status::usage;
  } catch (const Signalled& signalled) {
    status = exit_status::signal_base + signalled.signal_number;
  }
  holdings.give_back();
  return files_status(outcome_status(status, program.outcome, run_headless), opened);
}

}  // namespace vosklar
