#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/batch.hpp"
#include "analysis/family_match.hpp"
#include "analysis/verdict.hpp"
#include "base/wire.hpp"
#include "control/sweep_run.hpp"
#include "tester/tester.hpp"
#include "tester/tester_behaviour.hpp"

namespace vosklar {

// What the simulated tester is when the command line says nothing of it, in both programs: no
// scatter, a new valve's whole emission.
inline constexpr double default_noise_percent = 0;
inline constexpr double default_emission_percent = 100;
// --readings: how many readings --test takes at each point. Five make a tester's 2 % scatter of
// its currents small beside the verdict's levels, at five times the time of one reading a point.
inline constexpr int default_readings = 5;
// vosklar-tester --usb-latency-ms: none, what it sends goes out at once.
inline constexpr int default_usb_latency_ms = 0;

// What the console's command line asks for. Where an option's default is a number or a code,
// the option's row (options.cpp) names the same constant, and shows it in the help.
struct ConsoleOptions {
  std::string port;  // empty: the first free port the system lists
  bool port_given = false;
  bool reconnect = false;                // a port that goes away is waited for, not a fault
  std::optional<int> reconnect_limit_s;  // how long a sweep waits for it; none: for ever
  std::optional<TesterBehaviour> simulate;
  double noise_percent = default_noise_percent;  // --noise: the simulated tester's scatter
  std::optional<std::uint32_t> noise_seed;  // --noise-seed: the scatter drawn afresh, repeatably
  std::optional<double> emission_percent;   // --emission: the simulated valve's cathode
  // --resistor: the known resistor on the socket, for --calibrate and on the simulated tester;
  // --field-error: the simulated tester's fields off, for a calibration to find.
  std::optional<double> resistor_ohms;
  std::optional<double> field_error_percent;
  bool calibrate = false;                      // --calibrate: the profile measured and written
  std::optional<std::array<double, 2>> meter;  // --meter: the meter's volts at the two setpoints
  std::string log_path;
  std::string trace_path;          // --trace: the line trace, appended to
  std::string profile_path;        // --tester-profile: what the reply's fields are worth
  std::optional<int> esc_wait_ms;  // how long a lone Esc waits; none: the keyboard's own wait
  // The bench's char-pause: the pause after each character sent, for a tester that needs less
  // than the session's own pause; none: that pause.
  std::optional<int> char_pause_ms;
  bool help = false;
  bool version = false;
  bool list_ports = false;
  // The operator's work beyond one key at a time: start values and presets, sweeps, pictures.
  std::array<std::optional<float>, 4> start_volts;  // --anode, --screen, --grid, --filament
  std::string valve;
  std::string label;         // --label: a serial number or a socket position, in every log record
  bool over_limits = false;  // start values and sweeps beyond the valve's limits, knowingly
  bool list_valves = false;
  std::string sweep;  // a plan, or "valve" for the valve's own
  std::vector<std::string> before{std::string(filaments_on_command)};
  std::string each{pulse_measurement_command};
  std::string after{all_off_command};
  int warm_up_s = default_warm_up_s;
  std::optional<float> max_watts;
  std::string plot_path;
  bool compare = false;
  // --test: the valve judged at its operating point against its data sheet, by these levels.
  bool test = false;
  int readings = default_readings;  // --readings
  double weak_below = VerdictLevels{}.weak_below;
  double bad_below = VerdictLevels{}.bad_below;
  // --life: gm measured again with the heater at 90 %, once it has settled for the warm-up's
  // time.
  bool life = false;
  // --match LOG...: the valves of a batch in pairs, or in quads, within the tolerance.
  bool match = false;
  bool quads = false;
  std::optional<double> tolerance_percent;  // none: default_tolerance_percent
  // --match=current or grid: sweep logs matched by their whole families, over the region
  // given after a colon (all they share when none is).
  std::optional<FamilyMeasure> families;
  FamilyRegion region;
  // The inventory every --test is kept in: a file, or a postgresql:// address that several
  // benches share; empty: the bench's own file. --bench names this bench there.
  std::string inventory;
  std::string bench;
  bool batch = false;      // --batch: with --test, valve after valve, each label asked for
  bool stock = false;      // --stock: the inventory's valves listed
  bool csv = false;        // as CSV for a spreadsheet
  std::string verdict;     // only the valves whose latest test found this
  std::string fit_log;     // --fit: the log whose family the valve law is fitted to
  std::string spice_path;  // --spice: where the fitted model goes
  // The designer's picture: a load line from the supply, a model's curves over the measured.
  std::optional<double> load_ohms;
  std::optional<double> load_ac_ohms;  // the AC load line through the operating point
  std::optional<double> supply_volts;
  std::string model_path;
  std::vector<std::string> logs;  // the log files of --plot and of --compare
};

// What the stand-alone tester's command line asks for.
struct TesterOptions {
  TesterBehaviour behaviour = TesterBehaviour::normal;
  std::int64_t measure_time_us = tester_measure_time_us;
  const ValveModel* valve = &default_valve_model();  // the valve on the tester's socket
  double noise_percent = default_noise_percent;      // the scatter of its readings (ReadingNoise)
  std::uint32_t noise_seed = default_noise_seed;     // --noise-seed: what the scatter is drawn from
  // What its cathode still gives of a new one's emission.
  double emission_percent = default_emission_percent;
  CalibrationBench bench;  // --resistor in the valve's place, --field-error
  std::string device;      // empty: make a pseudo-terminal
  std::string trace_path;  // --trace: the line trace from this end, appended to
  // A USB adapter's latency timer: what it sends goes out on this tick.
  int usb_latency_ms = default_usb_latency_ms;
  bool list_valves = false;
  bool help = false;
  bool version = false;
};

// A command line read: the options, or the one line that says what is wrong with it.
template <typename Options>
struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line was good
};

// One line of the console's config file: a long option's name, without the dashes, and its
// value, as "port = /dev/ttyUSB0" gives them.
struct ConfigSetting {
  std::string name;
  std::string value;
};

// The config file read: its settings in their order, or the first bad line as FILE:LINE: why.
struct ConfigReading {
  std::vector<ConfigSetting> settings;
  std::string error;
};

// `text` is the config file's, `file_name` names it in the error. A line is "name = value",
// blanks around either; a '#' at the start of a line or after a blank begins a comment. The
// names are those of the long options a bench may default (the port, the log, the Esc wait...),
// exactly; each value is read as that option's on the command line.
ConfigReading read_console_config(std::string_view text, std::string_view file_name);
// The config file at `path`: none there is no setting; one that cannot be read is an error.
ConfigReading load_console_config(const std::string& path);

// `args` is the whole argument vector, the program's name first. Options are read as GNU
// programs read them: "--name value" or "--name=value", any unambiguous abbreviation of a
// name, "--" ending the options. `bench` are the config file's settings, good ones: the options
// start from them, and the command line wins over them.
ParsedOptions<ConsoleOptions> parse_console_options(const std::vector<std::string>& args,
                                                    const std::vector<ConfigSetting>& bench = {});
ParsedOptions<TesterOptions> parse_tester_options(const std::vector<std::string>& args);

// What an option of the console is when not given, as its row says it ("60" for bad-below).
std::string console_default(std::string_view name);

// --help: the options, a line each with its default, the keys and the exit statuses.
std::string console_help();
std::string tester_help();
// vosklar-tester --list-valves: every name --valve takes, one a line, with the valve it models.
std::string tester_valve_list();
// The status of a program whose answer the standard output did not take (a full disk, a
// device that refuses it): a failure, not the answer given.
inline constexpr int output_refused = 1;
// Writes what `program` answers on the standard output, and makes sure it went out: false when
// the system refused it, the reason then said on the standard error. What it quotes from files
// (a log's valve and label cells, a file's name) goes out with its control characters as '?'.
bool print_out(std::string_view program, const std::string& text);
// Writes `text` where a status of `status` belongs (0: the standard output, else the standard
// error); gives the status back, or output_refused when the standard output did not take it.
int print_answer(std::string_view program, const std::string& text, int status);
// Says on the standard error what an exception that escaped the program's work was: memory that
// ran out is "Out of memory" and what to do about it, anything else a fault of the program
// itself. Called inside the catch block, where what the program held has been given back.
void report_escaped(std::string_view program) noexcept;
// "PROGRAM: TEXT" on standard error. The text often quotes what came from outside (an argument,
// a file's name, a line of a file), whose control bytes could act on the terminal: they show
// as '?', each line of a message of several.
void say_error(std::string_view program, std::string_view text);
// --version: "vosklar 2.0.0".
std::string version_text(std::string_view program);
// What a bad command line prints: the error, then where to learn more.
std::string usage_error_text(std::string_view program, std::string_view error);

// Answers a command line that ends the program at once: a bad one on the standard error
// (status 2), --help and --version on the standard output (status 0). Nothing when the program
// is to run.
template <typename Options>
std::optional<int> answer_at_once(std::string_view program, const ParsedOptions<Options>& parsed,
                                  const std::string& help) {
  if (!parsed.error.empty())
    return print_answer(program, usage_error_text(program, parsed.error), 2);
  if (parsed.options.help) return print_answer(program, help, 0);
  if (parsed.options.version) return print_answer(program, version_text(program), 0);
  return std::nullopt;
}

}  // namespace vosklar
