// vosklar: the operator console of the valve tester.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/batch.hpp"
#include "analysis/matching.hpp"
#include "app/options.hpp"
#include "app/paths.hpp"
#include "app/sweep_setup.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/text_file.hpp"
#include "console/console.hpp"
#include "control/calibration_run.hpp"
#include "control/program.hpp"
#include "inventory/address.hpp"
#include "inventory/inventory.hpp"
#include "link/line_trace.hpp"
#include "link/serial_channel.hpp"
#include "log/measurement_log.hpp"
#include "plan/valve_list.hpp"
#include "platform/cp437.hpp"
#include "platform/headless_io.hpp"
#include "platform/port_list.hpp"
#include "platform/renderer.hpp"
#include "platform/serial_device.hpp"
#include "platform/signals.hpp"
#include "platform/terminal.hpp"
#include "platform/terminal_room.hpp"
#include "plot/fit_files.hpp"
#include "plot/plot_files.hpp"
#include "profile/profile_file.hpp"
#include "tester/simulated_port.hpp"

namespace {

using namespace vosklar;

constexpr int unknown_terminal_rows = 25;
constexpr int headless_rows = 50;

// The host's name, the bench's name when its config gives none.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this bench";
  return name;
}

int fail(const std::string& what) {
  say_error("vosklar", what);
  return exit_status::usage;
}

// What the command line's modes read before they run: the valve files (the shipped list and
// the user's own) and the tester's profile, each read once.
struct Inputs {
  ValveList valves;
  TesterProfile profile = default_tester_profile();
  std::string profile_name = "built-in";  // the profile's file, for the tests the inventory keeps
  std::string profile_file;  // the file of the profile in use, or where the user's own would be
};

// The bench's own inventory file, where a test is kept when no other is named or the named
// server has gone away.
std::string local_inventory_file() {
  return default_inventory_file(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

// The inventory the command line or the bench's config names, else the bench's own; opened and
// judged, or why not (said to the operator, the file left as it was).
InventoryOpening inventory_of(const ConsoleOptions& options) {
  const std::string where = options.inventory.empty() ? local_inventory_file() : options.inventory;
  if (where.empty()) {
    InventoryOpening none;
    none.error =
        "neither XDG_DATA_HOME nor HOME says where the bench keeps its tests: give "
        "--inventory FILE";
    return none;
  }
  InventoryOpening opening = open_inventory(where);
  if (!opening.inventory) opening.error = "the inventory " + opening.error;
  return opening;
}

// The valve list's name of --valve when it has the valve (ECC83 is stored as 12AX7), else the
// name as given, for an inventory that holds types the list does not.
std::string valve_type(const ConsoleOptions& options, const Inputs& in) {
  if (options.valve.empty()) return {};
  const ValvePreset* preset = find_valve(in.valves, options.valve);
  return preset ? preset->name : options.valve;
}

// vosklar --stock [--valve V] [--verdict V] [--csv]: each valve of the inventory by its latest
// test.
int list_stock(const ConsoleOptions& options, const Inputs& in) {
  const InventoryOpening opened = inventory_of(options);
  if (!opened.inventory) return fail(opened.error);
  const StockReading reading = opened.inventory->tests(valve_type(options, in));
  if (!reading.error.empty()) return fail(reading.error);
  const std::vector<StoredTest> stock = stock_of(reading.tests, options.verdict);
  return print_out("vosklar", options.csv ? format_stock_csv(stock) : format_stock_table(stock))
             ? exit_status::normal
             : output_refused;
}

// vosklar --match [--valve V]: the valves of the inventory matched within each type, each by
// its latest test and named by its label; a bad valve is matched with none.
int match_stock(const ConsoleOptions& options, const Inputs& in) {
  const InventoryOpening opened = inventory_of(options);
  if (!opened.inventory) return fail(opened.error);
  const StockReading reading = opened.inventory->tests(valve_type(options, in));
  if (!reading.error.empty()) return fail(reading.error);
  std::map<std::string, std::vector<BatchValve>> by_type;
  std::string skipped;
  for (const StoredTest& test : stock_of(reading.tests, "")) {
    const std::string name = test.label.empty() ? "#" + std::to_string(test.id) : test.label;
    if (test.verdict == "bad")
      skipped += "skipped " + name + " (" + test.valve + "): bad\n";
    else if (!test.anode_ma.value || !test.gm_ma_per_v.value)
      skipped += "skipped " + name + " (" + test.valve + "): no figures\n";
    else
      by_type[test.valve].push_back({name, "", *test.anode_ma.value, *test.gm_ma_per_v.value});
  }
  const std::size_t group_size = options.quads ? 4 : 2;
  std::string text;
  for (const auto& [type, batch] : by_type) {
    const Matching matching = match_valves(
        batch, group_size, options.tolerance_percent.value_or(default_tolerance_percent));
    text += (by_type.size() > 1 ? type + ":\n" : "") + format_matching(matching, batch, group_size);
  }
  if (by_type.empty()) text = "no tested valves to match in " + opened.inventory->where() + "\n";
  return print_out("vosklar", text + skipped) ? exit_status::normal : output_refused;
}

int list_ports(const ConsoleOptions&, const Inputs&) {
  return print_out("vosklar", format_port_list(list_serial_ports())) ? exit_status::normal
                                                                     : output_refused;
}

int list_valves(const ConsoleOptions&, const Inputs& in) {
  const std::string others = format_other_valve_names(in.valves, cp437_glyph_utf8);
  return print_out("vosklar", format_valve_list(in.valves, cp437_glyph_utf8) +
                                  (others.empty() ? "" : "\n" + others))
             ? exit_status::normal
             : output_refused;
}

// Pictures and comparisons of logs already written need no tester.
int compare_logs(const ConsoleOptions& options, const Inputs& in) {
  const CompareFiles compared = compare_log_files(options.logs[0], options.logs[1],
                                                  options.plot_path, options.valve, in.profile);
  if (!print_out("vosklar", compared.text)) return output_refused;
  return compared.error.empty() ? exit_status::normal : fail(compared.error);
}

// The valve list's line for the valve --valve names, else for the one the log names.
const ValvePreset* valve_of_log(const ConsoleOptions& options, const Inputs& in,
                                const std::string& log) {
  const std::string name = options.valve.empty() ? logged_valve(log, in.profile) : options.valve;
  return name.empty() ? nullptr : find_valve(in.valves, name);
}

// The designer's picture of a log: the dissipation limit, the operating point, a load line and
// a model's curves, as the command line asks, for the valve it names or else the log's.
int plot_log(const ConsoleOptions& options, const Inputs& in) {
  const ValvePreset* preset = valve_of_log(options, in, options.logs[0]);
  const DesignSetup design = design_of(options, preset);
  if (!design.error.empty()) return fail(design.error);
  const std::string error = plot_design_file(options.logs[0], options.plot_path, options.valve,
                                             design.design, in.profile);
  if (!error.empty()) return fail(error);
  if (const std::string warning = grid_warning(options.logs[0], in.profile); !warning.empty())
    say_error("vosklar", warning);
  return exit_status::normal;
}

// vosklar --fit LOG [--spice FILE] [--plot FILE.svg]: the law's parameters on the standard
// output; exit status 1 when the family has no fit, 2 when the log or a file written fails.
int fit_log(const ConsoleOptions& options, const Inputs& in) {
  const ValvePreset* preset = valve_of_log(options, in, options.fit_log);
  const DesignSetup design = design_of(options, preset);
  if (!design.error.empty()) return fail(design.error);
  const FitOutcome outcome = fit_log_file(
      {options.fit_log, options.spice_path, preset ? preset->name : options.valve,
       options.plot_path, design.design, preset ? preset->capacitances : Capacitances{}},
      in.profile);
  const bool printed = print_out("vosklar", outcome.text);
  if (!outcome.error.empty()) say_error("vosklar", outcome.error);
  if (outcome.status == exit_status::normal && !printed) return output_refused;
  return outcome.status;
}

// A batch's logs matched at the operating point the command line names, or that of the valve
// each names, or where each begins.
int match_logs(const ConsoleOptions& options, const Inputs& in) {
  if (options.logs.empty()) return match_stock(options, in);
  const RunSetup setup = setup_run(options, in.valves);
  if (!setup.error.empty()) return fail(setup.error);
  MatchRun run{options.logs, std::nullopt, options.quads ? 4u : 2u,
               options.tolerance_percent.value_or(default_tolerance_percent), in.profile};
  const bool point_named = !options.valve.empty() ||
                           std::any_of(options.start_volts.begin(), options.start_volts.end(),
                                       [](const std::optional<float>& v) { return v.has_value(); });
  if (point_named) run.at = setup.start;
  run.valves = &in.valves;
  run.valve = options.valve;
  run.families = options.families;
  run.region = options.region;
  const MatchFiles matched = match_log_files(run);
  if (!print_out("vosklar", matched.text)) return output_refused;
  if (!matched.error.empty()) return fail(matched.error);
  // A log of another valve among the batch is a file given by mistake: said, and not a success.
  if (matched.other_valves > 0)
    return fail(std::to_string(matched.other_valves) +
                (matched.other_valves == 1 ? " log names" : " logs name") +
                " another valve than --valve " + options.valve + ": left out");
  return exit_status::normal;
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

// The console on the tester's line, by hand, running a sweep or a valve's test.
int run_console(const ConsoleOptions& options, const Inputs& in) {
  RunSetup setup = setup_run(options, in.valves);
  if (!setup.error.empty()) return fail(setup.error);
  // The simulated tester puts the valve on its socket by its type; one it has no model of would
  // answer as its EL84 does, which the operator must know before trusting a curve.
  const ValveModel* model = setup.valve.empty() ? nullptr : find_valve_model(setup.valve);
  std::string no_model;
  if (options.simulate && !setup.valve.empty() && !model) {
    // Short enough for the status line's 80 columns with a valve name of a dozen characters.
    no_model = "no simulation model for " + setup.valve + ": simulated as an " +
               std::string(default_valve_model().name);
    say_error("vosklar", no_model);
  }

  // The keyboard and screen are checked before anything is opened: a terminal that cannot
  // place its cursor would show the console as a scroll of escape sequences.
  TerminalIo terminal(0, 1);
  if (terminal.is_terminal() && !can_address_cursor(std::getenv("TERM"))) {
    std::fputs(
        "vosklar: this terminal (TERM is unset or dumb) cannot place its cursor, so the\n"
        "console cannot be drawn: start it in a terminal emulator, or set TERM to the\n"
        "terminal's type (for example TERM=xterm-256color)\n",
        stderr);
    return exit_status::usage;
  }

  MeasurementLog log;
  // Past a file-size limit a write is refused like one to a full disk, and counted as lost,
  // instead of ending the program.
  if (!options.log_path.empty() || !options.trace_path.empty()) ignore_file_size_signal();
  if (!options.log_path.empty()) {
    if (const std::string error = open_log(log, options.log_path); !error.empty()) {
      say_error("vosklar", "cannot open the log: " + error);
      return exit_status::usage;
    }
  }

  LineTrace trace;
  if (!options.trace_path.empty()) {
    if (const std::string error = open_trace(trace, options.trace_path, terminal); !error.empty()) {
      say_error("vosklar", "cannot open the trace: " + error);
      return exit_status::usage;
    }
    trace.glyph = cp437_glyph_utf8;
  }

  // Every test is kept: an inventory that cannot take it is refused before the tester hears
  // anything.
  InventoryOpening inventory;
  if (setup.test) {
    inventory = inventory_of(options);
    if (!inventory.inventory) return fail(inventory.error);
  }
  if (options.batch && !terminal.is_terminal())
    return fail("--batch asks for each valve's label on the console: it needs a terminal");
  // The calibration writes the profile in use; that it can is known before the tester hears
  // anything, and a run without a terminal has nobody to type the meter's readings.
  CalibrationSettings calibration;
  if (options.calibrate) {
    if (!terminal.is_terminal() && !options.meter)
      return fail(
          "--calibrate without a terminal has nobody to type the meter's readings: give --meter "
          "V1,V2");
    if (const std::string refusal = calibration_file_refusal(in.profile_file, options);
        !refusal.empty())
      return fail(refusal);
    calibration = {*options.resistor_ohms, options.meter, in.profile_file};
  }

  // Without a terminal the port is still opened first, so that a fault there is reported on the
  // redirected output; then the program ends, having no screen to draw on. With one, the
  // terminal must have room for the console before the port is opened and its DSR awaited.
  // A sweep runs headless instead, its progress on the standard error.
  HeadlessIo headless;
  // Declared before the holdings, so that the port and the channel outlive them: the holdings
  // close the channel on every way out, an exception's too.
  std::unique_ptr<SerialPort> port;
  SerialChannel channel;
  Holdings holdings(terminal, headless);
  const bool run_headless =
      (setup.sweep || setup.test || options.calibrate) && !terminal.is_terminal();
  Io& io = run_headless ? static_cast<Io&>(headless) : terminal;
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

  if (options.simulate) {
    port = make_simulated_port(
        io, *options.simulate,
        worn_valve(model ? *model : default_valve_model(),
                   options.emission_percent.value_or(default_emission_percent)),
        options.noise_percent,
        // A tester off by a field error is the shipped one off: what its fields are worth in
        // the profile in use (a calibrated one) is what the calibration is to find.
        options.field_error_percent ? default_tester_profile() : in.profile,
        options.noise_seed.value_or(default_noise_seed),
        CalibrationBench{options.resistor_ohms, options.field_error_percent});
    // Headless, the status line is the standard error, which has said it already.
    if (!no_model.empty() && !run_headless) io.set_status(no_model);
  } else if (options.port_given) {
    port = std::make_unique<SerialDevice>(options.port);
  } else {
    // The first free port; with none the device's open says that none was found, and why.
    const DefaultPort chosen = default_port();
    port = std::make_unique<SerialDevice>(chosen.path);
    if (!chosen.status.empty()) io.set_status(chosen.status);
  }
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
  if (trace.is_open()) channel.trace = &trace;
  Program program{io, console, channel};
  if (options.char_pause_ms) program.session.char_pause_ms = *options.char_pause_ms;
  if (log.is_open()) program.log = &log;
  program.start = setup.start;
  program.profile = in.profile;
  program.valve = setup.valve;
  program.label = options.label;
  if (setup.sweep) program.sweep = &*setup.sweep;
  if (setup.test) program.test = &*setup.test;
  if (options.calibrate) program.calibration = &calibration;
  program.inventory = inventory.inventory.get();
  program.local_inventory = local_inventory_file();
  program.batch = options.batch;
  program.kept_as.bench = options.bench.empty() ? host_name() : options.bench;
  if (!options.log_path.empty()) {
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(options.log_path, error);
    program.kept_as.log_path = error ? options.log_path : whole.string();
  }
  program.kept_as.tester_profile = in.profile_name;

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
  // The status line went with the terminal: how the sweep ended, and whether all off went out,
  // is said once more where it stays. Headless, the progress lines have said it already.
  if (!run_headless && !program.farewell.empty()) say_error("vosklar", program.farewell);
  // What a test found: on the standard output headless, beside the farewell on a terminal.
  if (status == exit_status::normal) status = program.verdict_status;
  if (!program.report.empty() && !run_headless)
    std::fputs(printable_lines(program.report).c_str(), stderr);
  if (!program.report.empty() && run_headless && !print_out("vosklar", program.report) &&
      status == exit_status::normal)
    status = output_refused;
  // A file named that could not be written, as for any other mode; the farewell said why.
  if ((program.picture_lost || program.profile_lost) && status == exit_status::normal)
    status = exit_status::usage;
  // The report said why; a script must hear that a test shown is kept nowhere.
  if (program.tests_not_kept > 0 && status == exit_status::normal) status = exit_status::log_lost;
  if (log.file.lost > 0) {
    say_error("vosklar", lost_records_text(log, true));
    if (status == exit_status::normal) status = exit_status::log_lost;
  }
  close_trace(trace);
  if (const std::string lost = lost_trace_text(trace); !lost.empty()) {
    say_error("vosklar", lost);
    if (status == exit_status::normal) status = exit_status::log_lost;
  }
  return status;
}

// What a command line asks the program to do: the first mode it asks for is the one that runs.
struct Mode {
  bool (*asked)(const ConsoleOptions&);
  bool needs_valves;
  int (*run)(const ConsoleOptions&, const Inputs&);
};

constexpr std::array<Mode, 8> modes{{
    {[](const ConsoleOptions& o) { return o.list_ports; }, false, list_ports},
    {[](const ConsoleOptions& o) { return o.stock; }, true, list_stock},
    {[](const ConsoleOptions& o) { return o.list_valves; }, true, list_valves},
    {[](const ConsoleOptions& o) { return o.compare; }, false, compare_logs},
    // A log's picture and its fit take the valve the log names from the list.
    {[](const ConsoleOptions& o) { return !o.fit_log.empty(); }, true, fit_log},
    {[](const ConsoleOptions& o) { return !o.plot_path.empty() && o.sweep.empty(); }, true,
     plot_log},
    {[](const ConsoleOptions& o) { return o.match; }, true, match_logs},
    {[](const ConsoleOptions&) { return true; }, false, run_console},
}};

int run_command_line(int argc, char** argv) {
  // The bench's defaults, under the command line. A bad line ends the program before anything
  // is opened; --help and --version still answer, so that the way out can be read.
  const ConfigReading config = load_console_config(
      user_config_file(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), "config"));
  const ParsedOptions<ConsoleOptions> parsed =
      parse_console_options(std::vector<std::string>(argv, argv + argc), config.settings);
  if (const std::optional<int> status = answer_at_once("vosklar", parsed, console_help()))
    return *status;
  if (!config.error.empty()) return fail(config.error);
  const ConsoleOptions& options = parsed.options;
  // The options hold their own copies: what other users see of the command line holds no
  // password.
  for (int i = 1; i < argc; ++i) hide_passwords(argv[i]);
  const Mode* mode = &modes.back();
  for (const Mode& m : modes)
    if (m.asked(options)) {
      mode = &m;
      break;
    }
  // A named valve is looked up in the lists whatever the mode (a comparison names it too), so
  // a broken list is said before anything else runs.
  Inputs in;
  if (mode->run != list_ports && (mode->needs_valves || !options.valve.empty())) {
    ValveFiles files = load_valve_files(
        shipped_valve_file(), user_valve_file(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
    if (!files.error.empty()) return fail("the valve list: " + files.error);
    in.valves = std::move(files.valves);
  }
  // Every mode that reads replies or logs reads them by the tester's profile.
  if (mode->run != list_ports && mode->run != list_valves) {
    // Every file the run will read, append to or write, checked before anything is opened: a
    // sweep must not learn at its end that its picture has nowhere to go.
    if (const std::string refusal = paths_refusal(named_paths(options)); !refusal.empty())
      return fail(refusal);
    const std::string user_profile =
        user_config_file(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), "tester.txt");
    const ProfileReading profile = load_tester_profile(options.profile_path, user_profile);
    if (!profile.error.empty()) return fail("the tester profile: " + profile.error);
    in.profile = profile.profile;
    std::error_code error;
    in.profile_file = options.profile_path.empty() ? user_profile : options.profile_path;
    if (!options.profile_path.empty())
      in.profile_name = options.profile_path;
    else if (!user_profile.empty() && std::filesystem::exists(user_profile, error))
      in.profile_name = user_profile;
  }
  return mode->run(options, in);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_command_line(argc, argv);
  } catch (...) {
    // Memory that ran out, or a fault of the program itself, in any mode (the line's and the
    // console's faults are reported by the console's run). The stack has unwound to here, so the
    // terminal and the port are back as they were found before this is said.
    report_escaped("vosklar");
    return exit_status::fault;
  }
}
