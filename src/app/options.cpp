#include "app/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <span>

#include "app/modes.hpp"
#include "base/commands.hpp"
#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/text_file.hpp"
#include "base/valve_names.hpp"
#include "base/version.hpp"
#include "console/screen_layout.hpp"
#include "control/program.hpp"
#include "link/session.hpp"
#include "platform/key_decoder.hpp"
#include "setpoints/number_reader.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

enum class Argument { none, required, optional };

// Where an option may be given: on the command line only, or in the config file too, as one of
// a bench's defaults (its port, where it logs, its tester's warm-up...), or in the config file
// only, as what the bench is (its name in a shared inventory).
enum class Given { command_line, also_config, config_only };

// How a row's value is read when it is a number: a whole number, or a number as the entry reads
// a typed value, a resistance also with k or M after it as on a drawing (47k, 1.5M).
enum class Number { none, whole, decimal, ohms };

// One row of a program's option table, as tmux keeps its options: a new option is one more
// row, its name, how it takes a value, its help, its range and default, and what it does to the
// options. A number's row reads its value by its range and says its range when it refuses one,
// and its default is the one the options start from (the same constant), so that the help
// cannot say one default while another acts.
template <typename Options>
struct OptionSpec {
  const char* name;  // the long name, without the dashes
  char letter = 0;   // the short option, 0 for none
  Argument argument = Argument::none;
  std::string_view value_name = {};  // in the help: "--port DEVICE"
  std::string_view text = {};        // its line in the help, the default said after it
  // The row shares its line in the help with the row after it, whose text says what both are:
  // "--anode V, --screen V, --grid V, --filament V  setpoints to start from".
  bool shares_line = false;
  Number number = Number::none;
  double minimum = 0;
  std::optional<double> maximum = {};  // none: any number above the minimum
  std::optional<double> default_num = {};
  std::string_view default_str = {};  // a default that is a word or a code: "01", "normal"
  std::string_view unit = {};         // after the default in the help: "ms", "%"
  std::string_view takes = {};        // in the range's error: "--warm-up takes whole seconds"
  void (*take)(Options& options, double number) = nullptr;  // a number's row: where it goes
  bool Options::*flag = nullptr;  // a row that sets a flag and takes no value: the flag
  // Any other row takes the option into the options: `value` is its value, null when it has
  // none. Returns what is wrong with the value, or nothing.
  std::string (*apply)(Options& options, const char* value) = nullptr;
  Given given = Given::command_line;
};

// A number as the help and the errors show it: a whole one without a point.
std::string number_text(double number) {
  if (number == static_cast<double>(static_cast<long long>(number)))
    return std::to_string(static_cast<long long>(number));
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  return text;
}

// The number `text` gives within the row's range; none when it gives none, or one outside.
template <typename Options>
std::optional<double> row_number(const OptionSpec<Options>& row, std::string_view text) {
  double number = 0;
  if (row.number == Number::whole) {
    long long whole = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (error != std::errc{} || end != text.data() + text.size()) return {};
    number = static_cast<double>(whole);
  } else {
    double scale = 1;
    if (row.number == Number::ohms &&
        (text.ends_with('k') || text.ends_with('K') || text.ends_with('M'))) {
      scale = text.back() == 'M' ? 1e6 : 1e3;
      text.remove_suffix(1);
    }
    const NumberReading reading = read_number_text(text);
    if (reading.refusal != NumberRefusal::none) return {};
    number = reading.value * scale;
  }
  // Written so that a number that is none (NaN) lies within neither.
  const bool within =
      row.maximum ? number >= row.minimum && number <= *row.maximum : number > row.minimum;
  if (!within) return {};
  return number;
}

// "--warm-up takes whole seconds from 0 to 3600, not 1.5"; a setting of the config file only
// is named without its dashes.
template <typename Options>
std::string range_error(const OptionSpec<Options>& row, std::string_view value) {
  const std::string name = (row.given == Given::config_only ? "" : "--") + std::string(row.name);
  const std::string range =
      row.maximum ? " from " + number_text(row.minimum) + " to " + number_text(*row.maximum)
                  : " above " + number_text(row.minimum);
  return name + " takes " + std::string(row.takes) + range + ", not " + printable(value);
}

// Takes the option of `row` into the options, `value` its value (null when it has none); what
// is wrong with the value, or nothing.
template <typename Options>
std::string take_option(const OptionSpec<Options>& row, Options& options, const char* value) {
  if (row.flag != nullptr) {
    options.*row.flag = true;
    return {};
  }
  if (row.number == Number::none) return row.apply(options, value);
  const std::optional<double> number = row_number(row, value);
  if (!number) return range_error(row, value);
  row.take(options, *number);
  return {};
}

// What the row's option is when not given, as the help and the errors quote it: "60", "01".
template <typename Options>
std::string default_text(const OptionSpec<Options>& row) {
  return row.default_num ? number_text(*row.default_num) : std::string(row.default_str);
}

// --anode V and the others: read as the entry reads a typed value, within the same bounds.
template <Supply supply>
std::string start_value(ConsoleOptions& o, const char* value) {
  const SupplyValue reading = read_supply_value(supply, value);
  if (!reading.error.empty())
    return "--" + std::string(supply_name(supply)) + " " + value + ": " + reading.error;
  o.start_volts[static_cast<std::size_t>(supply)] = reading.volts;
  return {};
}

// The codes as F5 to F10 send them.
bool is_command_code(std::string_view code) { return command_for_code(code) != nullptr; }

std::string no_command(std::string_view option, std::string_view code) {
  return std::string(option) + ": \"" + std::string(code) + "\" is not a command " +
         std::string(commands.front().code) + " to " + std::string(commands.back().code);
}

// "F5-F10 send 01-06": the keys of the commands and what they send.
std::string command_keys_help() {
  return key_name(commands.front()) + "-" + key_name(commands.back()) + " send " +
         std::string(commands.front().code) + "-" + std::string(commands.back().code);
}

std::string usage_line_console() {
  return "Usage: vosklar [OPTION]...      (a terminal of " + screen::size_text() +
         " or more)\n"
         "  or:  vosklar --plot FILE.svg LOG.csv | --compare A.csv B.csv [--plot FILE.svg]\n";
}

// Longer than this a lone Esc would feel like a hang rather than a key.
constexpr int longest_esc_wait_ms = 5000;
// A pause of a second after each character would make a frame take 18 s: no tester needs it.
constexpr int longest_char_pause_ms = 1000;
// Beyond this a test's points take minutes each for little more certainty.
constexpr int most_readings = 50;
// A day: a sweep left overnight with its adapter out is not coming back by the morning.
constexpr int longest_reconnect_limit_s = 86'400;
// An hour: no cathode needs longer to heat through.
constexpr int longest_warm_up_s = 3600;
// A minute: a tester that takes longer to measure is broken, not slow.
constexpr int longest_measure_ms = 60'000;
// The longest latency timer an FTDI adapter takes.
constexpr int longest_usb_latency_ms = 255;
// Any seed a 32-bit seed holds. Runs with one seed scatter alike.
constexpr double most_noise_seed = std::numeric_limits<std::uint32_t>::max();

// A number the simulated tester takes in both programs (vosklar --simulate and vosklar-tester):
// its name, range, default and the words of its range error, written once; each program's row
// adds its own help text and where the value goes.
struct SimulationNumber {
  const char* name;
  std::string_view value_name;
  Number number = Number::none;
  double minimum = 0;
  std::optional<double> maximum = {};
  std::optional<double> default_num = {};
  std::string_view unit = {};
  std::string_view takes = {};
};

const SimulationNumber noise_number{.name = "noise",
                                    .value_name = "P",
                                    .number = Number::decimal,
                                    .maximum = most_noise_percent,
                                    .default_num = default_noise_percent,
                                    .unit = "%",
                                    .takes = "a percentage"};
const SimulationNumber noise_seed_number{.name = "noise-seed",
                                         .value_name = "N",
                                         .number = Number::whole,
                                         .maximum = most_noise_seed,
                                         .default_num = default_noise_seed,
                                         .takes = "a whole number"};
const SimulationNumber emission_number{.name = "emission",
                                       .value_name = "P",
                                       .number = Number::decimal,
                                       .maximum = 100,
                                       .default_num = default_emission_percent,
                                       .unit = "%",
                                       .takes = "a percentage"};
const SimulationNumber resistor_number{.name = "resistor",
                                       .value_name = "OHMS",
                                       .number = Number::ohms,
                                       .takes = "a resistance in ohms"};
const SimulationNumber field_error_number{.name = "field-error",
                                          .value_name = "P",
                                          .number = Number::decimal,
                                          .minimum = -most_field_error_percent,
                                          .maximum = most_field_error_percent,
                                          .takes = "a percentage"};

template <typename Options>
OptionSpec<Options> simulation_row(const SimulationNumber& number, std::string_view text,
                                   void (*take)(Options& options, double value)) {
  return {.name = number.name,
          .argument = Argument::required,
          .value_name = number.value_name,
          .text = text,
          .number = number.number,
          .minimum = number.minimum,
          .maximum = number.maximum,
          .default_num = number.default_num,
          .unit = number.unit,
          .takes = number.takes,
          .take = take};
}

// --meter V1,V2: what the meter read at the calibration's two anode setpoints, in volts.
std::string meter_value(std::optional<std::array<double, 2>>& meter, const char* value) {
  const std::vector<std::string_view> parts = split(value, ',');
  std::array<double, 2> volts{};
  bool good = parts.size() == 2;
  for (std::size_t i = 0; good && i < 2; ++i) {
    const NumberReading reading = read_number_text(parts[i]);
    good = reading.refusal == NumberRefusal::none && reading.value > 0.0f;
    volts[i] = good ? reading.value : 0;
  }
  if (!good || !(volts[0] < volts[1]))
    return "--meter takes the two readings of the meter in volts, the lower first (as "
           "100.2,300.5), not " +
           std::string(value);
  meter = volts;
  return {};
}

// --match=BY: "point" (the operating point), or the sweeps' whole families compared by
// "current" or "grid", either with :REGION after it (anode=LO:HI,grid=LO:HI).
std::string read_match_by(std::string_view by, ConsoleOptions& o) {
  const std::size_t colon = by.find(':');
  const std::string_view how = by.substr(0, colon);
  if (how == "point" && colon == std::string_view::npos) return {};
  if (how == "current")
    o.families = FamilyMeasure::current;
  else if (how == "grid")
    o.families = FamilyMeasure::grid;
  else
    return "--match matches by point, current or grid (current and grid with :REGION), not " +
           printable(std::string(by));
  if (colon == std::string_view::npos) return {};
  return read_family_region(by.substr(colon + 1), o.region);
}

const std::array<OptionSpec<ConsoleOptions>, 55> console_table{{
    {.name = "port",
     .argument = Argument::required,
     .value_name = "DEVICE",
     .text = "the tester's serial port (first free when not given)",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--port needs a device";
       o.port = value;
       o.port_given = true;
       return {};
     },
     .given = Given::also_config},
    {.name = "esc-wait",
     .argument = Argument::required,
     .value_name = "MS",
     .text = "a lone Esc's wait for the rest of a key",
     .number = Number::whole,
     .maximum = longest_esc_wait_ms,
     .default_num = KeyDecoder::default_esc_wait,
     .unit = "ms",
     .takes = "milliseconds",
     .take = [](ConsoleOptions& o, double ms) { o.esc_wait_ms = static_cast<int>(ms); },
     .given = Given::also_config},
    {.name = "reconnect",
     .text = "wait for a port that goes away to come back",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       // On the command line it stands alone; a bench's config says yes or no.
       const std::string_view said = value ? value : "yes";
       if (said != "yes" && said != "no") return "reconnect is yes or no, not " + std::string(said);
       o.reconnect = said == "yes";
       return {};
     },
     .given = Given::also_config},
    {.name = "reconnect-limit",
     .argument = Argument::required,
     .value_name = "SECONDS",
     .text = "as --reconnect; a sweep waits no longer than that",
     .number = Number::whole,
     .minimum = 1,
     .maximum = longest_reconnect_limit_s,
     .takes = "whole seconds",
     .take =
         [](ConsoleOptions& o, double seconds) {
           o.reconnect_limit_s = static_cast<int>(seconds);
           o.reconnect = true;
         },
     .given = Given::also_config},
    {.name = "simulate",
     .argument = Argument::optional,
     .value_name = "NAME",
     .text = "a simulated tester in place of a port (NAME: below)",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       o.simulate = value ? parse_tester_behaviour(value) : TesterBehaviour::normal;
       if (!o.simulate) return "no such simulated tester behaviour: " + std::string(value);
       return {};
     }},
    simulation_row<ConsoleOptions>(
        noise_number, "scatter the simulated readings by P %",
        [](ConsoleOptions& o, double percent) { o.noise_percent = percent; }),
    simulation_row<ConsoleOptions>(
        noise_seed_number, "draw that scatter from the seed N",
        [](ConsoleOptions& o, double n) { o.noise_seed = static_cast<std::uint32_t>(n); }),
    simulation_row<ConsoleOptions>(
        emission_number, "the simulated valve's cathode emission",
        [](ConsoleOptions& o, double percent) { o.emission_percent = percent; }),
    {.name = "calibrate",
     .text = "measure the tester's profile against --resistor",
     .flag = &ConsoleOptions::calibrate},
    simulation_row<ConsoleOptions>(resistor_number, "the known resistor on the socket (47k, 1.5M)",
                                   [](ConsoleOptions& o, double ohms) { o.resistor_ohms = ohms; }),
    {.name = "meter",
     .argument = Argument::required,
     .value_name = "V1,V2",
     .text = "the meter's volts at the calibration's two setpoints",
     .apply = [](ConsoleOptions& o, const char* value) { return meter_value(o.meter, value); }},
    simulation_row<ConsoleOptions>(
        field_error_number, "the simulated tester's current fields read P % high",
        [](ConsoleOptions& o, double percent) { o.field_error_percent = percent; }),
    {.name = "log",
     .argument = Argument::required,
     .value_name = "FILE",
     .text = "append a CSV line of every reading to FILE",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--log needs a file";
       o.log_path = value;
       return {};
     },
     .given = Given::also_config},
    {.name = "label",
     .argument = Argument::required,
     .value_name = "TEXT",
     .text = "a serial number or socket, in every line of the log",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       // The label is a cell of the log's CSV and a line of a picture's title.
       if (has_control(value) || std::strpbrk(value, ",\"") != nullptr)
         return "--label " + printable(value) +
                ": a label holds no comma, quote or control character (it is a cell of the log)";
       o.label = value;
       return {};
     }},
    {.name = "trace",
     .argument = Argument::required,
     .value_name = "FILE",
     .text = "append every byte of the line to FILE",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--trace needs a file";
       o.trace_path = value;
       return {};
     },
     .given = Given::also_config},
    {.name = "anode",
     .argument = Argument::required,
     .value_name = "V",
     .shares_line = true,
     .apply = start_value<Supply::anode>},
    {.name = "screen",
     .argument = Argument::required,
     .value_name = "V",
     .shares_line = true,
     .apply = start_value<Supply::screen>},
    {.name = "grid",
     .argument = Argument::required,
     .value_name = "V",
     .shares_line = true,
     .apply = start_value<Supply::grid>},
    {.name = "filament",
     .argument = Argument::required,
     .value_name = "V",
     .text = "setpoints to start from",
     .apply = start_value<Supply::filament>},
    {.name = "valve",
     .argument = Argument::required,
     .value_name = "NAME",
     .text = "the valve on the socket: its limits, start values, sweep",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--valve needs a name";
       o.valve = value;
       return {};
     }},
    {.name = "over-limits",
     .text = "start values and sweeps beyond the valve's limits",
     .flag = &ConsoleOptions::over_limits},
    {.name = "tester-profile",
     .argument = Argument::required,
     .value_name = "FILE",
     .text = "what the tester's reply fields are worth",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--tester-profile needs a file";
       o.profile_path = value;
       return {};
     },
     .given = Given::also_config},
    {.name = "sweep",
     .argument = Argument::required,
     .value_name = "PLAN",
     .text = "sweep SUPPLY=FROM:TO:STEP[,SUPPLY=...] (\"valve\": its own)",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--sweep needs a plan";
       o.sweep = value;
       return {};
     }},
    {.name = "before",
     .argument = Argument::required,
     .value_name = "CODES",
     .text = "the commands before a sweep's first point",
     .default_str = filaments_on_command,
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       o.before.clear();
       if (*value == '\0') return {};
       for (std::string_view code : split(value, ',')) {
         if (!is_command_code(code)) return no_command("--before", code);
         o.before.emplace_back(code);
       }
       return {};
     },
     .given = Given::also_config},
    {.name = "each",
     .argument = Argument::required,
     .value_name = "CODE",
     .text = "the command at each point of a sweep",
     .default_str = pulse_measurement_command,
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (!is_command_code(value)) return no_command("--each", value);
       o.each = value;
       return {};
     },
     .given = Given::also_config},
    {.name = "after",
     .argument = Argument::required,
     .value_name = "CODE",
     .text = "the command after its last point",
     .default_str = all_off_command,
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (!is_command_code(value)) return no_command("--after", value);
       o.after = value;
       return {};
     },
     .given = Given::also_config},
    {.name = "warm-up",
     .argument = Argument::required,
     .value_name = "SECONDS",
     .text = "the wait after the --before commands",
     .number = Number::whole,
     .maximum = longest_warm_up_s,
     .default_num = default_warm_up_s,
     .unit = "s",
     .takes = "whole seconds",
     .take = [](ConsoleOptions& o, double seconds) { o.warm_up_s = static_cast<int>(seconds); },
     .given = Given::also_config},
    {.name = "max-watts",
     .argument = Argument::required,
     .value_name = "W",
     .text = "a curve's limit on the anode (the valve's when not given)",
     .number = Number::decimal,
     .takes = "a dissipation in watts",
     .take = [](ConsoleOptions& o, double watts) { o.max_watts = static_cast<float>(watts); }},
    {.name = "load",
     .argument = Argument::required,
     .value_name = "OHMS",
     .text = "draw a load line of OHMS from --supply",
     .number = Number::ohms,
     .takes = "a resistance in ohms",
     .take = [](ConsoleOptions& o, double ohms) { o.load_ohms = ohms; }},
    {.name = "supply",
     .argument = Argument::required,
     .value_name = "V",
     .text = "the load line's supply voltage",
     .number = Number::decimal,
     .takes = "a supply voltage",
     .take = [](ConsoleOptions& o, double volts) { o.supply_volts = volts; }},
    {.name = "load-ac",
     .argument = Argument::required,
     .value_name = "OHMS",
     .text = "draw the AC load line through the operating point",
     .number = Number::ohms,
     .takes = "a resistance in ohms",
     .take = [](ConsoleOptions& o, double ohms) { o.load_ac_ohms = ohms; }},
    {.name = "plot",
     .argument = Argument::required,
     .value_name = "FILE.svg",
     .text = "draw the sweep, or a log, as an SVG picture",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--plot needs a file";
       o.plot_path = value;
       return {};
     }},
    {.name = "compare",
     .text = "draw two logs' curves over each other",
     .flag = &ConsoleOptions::compare},
    {.name = "fit",
     .argument = Argument::required,
     .value_name = "LOG",
     .text = "fit the valve law to a sweep log's family",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--fit needs a log file";
       o.fit_log = value;
       return {};
     }},
    {.name = "spice",
     .argument = Argument::required,
     .value_name = "FILE",
     .text = "write the fitted model as a SPICE subcircuit",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--spice needs a file";
       o.spice_path = value;
       return {};
     }},
    {.name = "model",
     .argument = Argument::required,
     .value_name = "FILE",
     .text = "draw a model's curves over the measured ones",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--model needs a file";
       o.model_path = value;
       return {};
     }},
    {.name = "test",
     .text = "judge the valve at its operating point by its data sheet",
     .flag = &ConsoleOptions::test},
    {.name = "life", .text = "with --test: gm again at 90 % heater", .flag = &ConsoleOptions::life},
    {.name = "readings",
     .argument = Argument::required,
     .value_name = "N",
     .text = "with --test: readings at each point",
     .number = Number::whole,
     .minimum = 1,
     .maximum = most_readings,
     .default_num = default_readings,
     .takes = "a whole number",
     .take = [](ConsoleOptions& o, double n) { o.readings = static_cast<int>(n); }},
    {.name = "inventory",
     .argument = Argument::required,
     .value_name = "DB",
     .text = "where the tests are kept: a file or postgresql://",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       // The value is never quoted back: a server's address may carry its password.
       if (*value == '\0') return "--inventory needs a file or a postgresql:// address";
       o.inventory = value;
       return {};
     },
     .given = Given::also_config},
    {.name = "weak-below",
     .argument = Argument::required,
     .value_name = "P",
     .text = "weak below P % of the sheet's Ia or gm",
     .number = Number::decimal,
     .maximum = 100,
     .default_num = VerdictLevels{}.weak_below,
     .unit = "%",
     .takes = "a percentage",
     .take = [](ConsoleOptions& o, double percent) { o.weak_below = percent; }},
    {.name = "bad-below",
     .argument = Argument::required,
     .value_name = "P",
     .text = "bad below P % of the sheet's Ia or gm",
     .number = Number::decimal,
     .maximum = 100,
     .default_num = VerdictLevels{}.bad_below,
     .unit = "%",
     .takes = "a percentage",
     .take = [](ConsoleOptions& o, double percent) { o.bad_below = percent; }},
    {.name = "batch",
     .text = "with --test: valve after valve, each label asked for",
     .flag = &ConsoleOptions::batch},
    {.name = "match",
     .argument = Argument::optional,
     .value_name = "BY",
     .text = "pair valves of logs or stock by BY: point, current, grid",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       o.match = true;
       return value ? read_match_by(value, o) : std::string();
     }},
    {.name = "quads", .text = "with --match: groups of four", .flag = &ConsoleOptions::quads},
    {.name = "tolerance",
     .argument = Argument::required,
     .value_name = "P",
     .text = "with --match: a group's widest spread",
     .number = Number::decimal,
     .maximum = 100,
     .default_num = default_tolerance_percent,
     .unit = "%",
     .takes = "a percentage",
     .take = [](ConsoleOptions& o, double percent) { o.tolerance_percent = percent; }},
    {.name = "stock", .text = "list the inventory's valves", .flag = &ConsoleOptions::stock},
    {.name = "csv", .text = "with --stock: as CSV", .flag = &ConsoleOptions::csv},
    {.name = "verdict",
     .argument = Argument::required,
     .value_name = "V",
     .text = "with --stock: only those whose latest test found V",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       const std::string_view v = value;
       if (v != "good" && v != "weak" && v != "bad" && v != "retest" && v != "none")
         return "--verdict is good, weak, bad, retest or none, not " + printable(v);
       o.verdict = value;
       return {};
     }},
    {.name = "char-pause",
     .argument = Argument::required,
     .value_name = "MS",
     .number = Number::whole,
     .maximum = longest_char_pause_ms,
     .default_num = pause_after_char_ms,
     .unit = "ms",
     .takes = "milliseconds",
     .take = [](ConsoleOptions& o, double ms) { o.char_pause_ms = static_cast<int>(ms); },
     .given = Given::config_only},
    {.name = "bench",
     .argument = Argument::required,
     .value_name = "NAME",
     .apply = [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--bench needs a name";
       o.bench = value;
       return {};
     },
     .given = Given::config_only},
    {.name = "list-ports",
     .text = "list the serial ports and exit",
     .flag = &ConsoleOptions::list_ports},
    {.name = "list-valves",
     .text = "list the valves the console knows and exit",
     .flag = &ConsoleOptions::list_valves},
    {.name = "help",
     .letter = 'h',
     .text = "print this help and exit",
     .flag = &ConsoleOptions::help},
    {.name = "version", .text = "print the version and exit", .flag = &ConsoleOptions::version},
}};

}  // namespace

std::string console_default(std::string_view name) {
  for (const OptionSpec<ConsoleOptions>& row : console_table)
    if (name == row.name) return default_text(row);
  return {};
}

namespace {

// "EL34, 6L6GC, ...": every valve the simulated tester knows, by its first name.
std::string model_names() {
  std::string names;
  for (const ValveModel& v : valve_models())
    names += (names.empty() ? "" : ", ") + std::string(v.name);
  return names;
}

const std::array<OptionSpec<TesterOptions>, 13> tester_table{{
    {.name = "behaviour",
     .argument = Argument::required,
     .value_name = "NAME",
     .text = "misbehave as NAME, one of those below",
     .default_str = behaviour_info(TesterBehaviour::normal).name,
     .apply = [](TesterOptions& o, const char* value) -> std::string {
       const auto behaviour = parse_tester_behaviour(value);
       if (!behaviour) return "no such behaviour: " + std::string(value);
       o.behaviour = *behaviour;
       return {};
     }},
    {.name = "measure-ms",
     .argument = Argument::required,
     .value_name = "MS",
     .text = "answer MS after a frame's last echo",
     .number = Number::whole,
     .maximum = longest_measure_ms,
     .default_num = tester_measure_time_us / 1000,
     .unit = "ms",
     .takes = "whole milliseconds",
     .take = [](TesterOptions& o,
                double ms) { o.measure_time_us = static_cast<std::int64_t>(ms) * 1000; }},
    {.name = "valve",
     .argument = Argument::required,
     .value_name = "NAME",
     .text = "the valve on the socket",
     .default_str = default_valve_name,
     .apply = [](TesterOptions& o, const char* value) -> std::string {
       o.valve = find_valve_model(value);
       if (o.valve == nullptr)
         return "no such valve: " + std::string(value) + " (known: " + model_names() + ")";
       return {};
     }},
    simulation_row<TesterOptions>(
        noise_number, "scatter the current readings by P %",
        [](TesterOptions& o, double percent) { o.noise_percent = percent; }),
    simulation_row<TesterOptions>(
        noise_seed_number, "draw that scatter from the seed N",
        [](TesterOptions& o, double n) { o.noise_seed = static_cast<std::uint32_t>(n); }),
    simulation_row<TesterOptions>(
        emission_number, "its valve's cathode emission",
        [](TesterOptions& o, double percent) { o.emission_percent = percent; }),
    simulation_row<TesterOptions>(
        resistor_number, "a resistor on the socket in the valve's place",
        [](TesterOptions& o, double ohms) { o.bench.resistor_ohms = ohms; }),
    simulation_row<TesterOptions>(
        field_error_number, "its current fields read P % high (below 0: low)",
        [](TesterOptions& o, double percent) { o.bench.field_error_percent = percent; }),
    {.name = "trace",
     .argument = Argument::required,
     .value_name = "FILE",
     .text = "append every byte and modem-line change to FILE",
     .apply = [](TesterOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--trace needs a file";
       o.trace_path = value;
       return {};
     }},
    {.name = "usb-latency-ms",
     .argument = Argument::required,
     .value_name = "MS",
     .text = "send on a USB adapter's latency tick",
     .number = Number::whole,
     .maximum = longest_usb_latency_ms,
     .default_num = default_usb_latency_ms,
     .unit = "ms",
     .takes = "whole milliseconds",
     .take = [](TesterOptions& o, double ms) { o.usb_latency_ms = static_cast<int>(ms); }},
    {.name = "list-valves",
     .text = "print every name --valve takes and exit",
     .flag = &TesterOptions::list_valves},
    {.name = "help",
     .letter = 'h',
     .text = "print this help and exit",
     .flag = &TesterOptions::help},
    {.name = "version", .text = "print the version and exit", .flag = &TesterOptions::version},
}};

// getopt_long gives a long-only option back as this plus its row, above every character.
constexpr int long_only_base = 256;

template <typename Options>
std::string option_name(std::span<const OptionSpec<Options>> table, int code) {
  if (code >= long_only_base) return std::string("--") + table[code - long_only_base].name;
  return std::string("-") + static_cast<char>(code);
}

// The message for an option getopt_long did not take: unknown, ambiguous, or given a value it
// does not take. `arg` is the argument it came in.
template <typename Options>
std::string refusal(std::span<const OptionSpec<Options>> table, std::string_view arg, int code) {
  if (code >= long_only_base)
    return "option '" + option_name(table, code) + "' doesn't allow an argument";
  if (code != 0) return std::string("invalid option -- '") + static_cast<char>(code) + "'";
  const std::string_view typed = arg.substr(
      2, arg.find('=') == std::string_view::npos ? std::string_view::npos : arg.find('=') - 2);
  std::string possibilities;
  int matches = 0;
  for (const OptionSpec<Options>& spec : table) {
    if (std::string_view(spec.name).starts_with(typed)) {
      possibilities += std::string(" '--") + spec.name + "'";
      ++matches;
    }
  }
  if (matches > 1)
    return "option '--" + std::string(typed) + "' is ambiguous; possibilities:" + possibilities;
  return "unrecognized option '" + std::string(arg) + "'";
}

// Reads `args` against `table`; `operand` takes each argument that is no option. --help and
// --version end the reading at once, as they do in GNU programs.
template <typename Options>
ParsedOptions<Options> parse_with(std::span<const OptionSpec<Options>> table,
                                  const std::vector<std::string>& args,
                                  std::string (*operand)(Options&, std::string_view),
                                  Options start = {}) {
  // getopt_long reorders the vector it reads, so it reads a copy.
  std::vector<std::string> copies = args.empty() ? std::vector<std::string>{""} : args;
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  std::vector<option> longs;
  std::string shorts = ":";  // the leading colon: a missing value comes back as ':'
  for (std::size_t i = 0; i < table.size(); ++i) {
    const OptionSpec<Options>& spec = table[i];
    if (spec.given == Given::config_only) continue;
    const int has_arg = spec.argument == Argument::none       ? no_argument
                        : spec.argument == Argument::required ? required_argument
                                                              : optional_argument;
    longs.push_back({spec.name, has_arg, nullptr, long_only_base + static_cast<int>(i)});
    if (spec.letter != 0) {
      shorts += spec.letter;
      if (spec.argument == Argument::required) shorts += ':';
      if (spec.argument == Argument::optional) shorts += "::";
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  ParsedOptions<Options> result{std::move(start), {}};
  optind = 0;  // glibc: start afresh, this is not the first command line read
  opterr = 0;  // the messages are made here, to be returned rather than printed
  for (;;) {
    const int code = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr);
    if (code == -1) break;
    if (code == ':') {
      result.error = "option '" + option_name(table, optopt) + "' requires an argument";
      return result;
    }
    if (code == '?') {
      result.error = refusal(table, argv[optind - 1], optopt);
      return result;
    }
    const OptionSpec<Options>* spec = nullptr;
    if (code >= long_only_base) {
      spec = &table[static_cast<std::size_t>(code - long_only_base)];
    } else {
      for (const OptionSpec<Options>& row : table)
        if (row.letter == code) spec = &row;
    }
    result.error = take_option(*spec, result.options, optarg);
    if (!result.error.empty() || result.options.help || result.options.version) return result;
  }
  for (int i = optind; i < argc; ++i) {
    result.error = operand(result.options, argv[static_cast<std::size_t>(i)]);
    if (!result.error.empty()) return result;
  }
  return result;
}

constexpr std::size_t help_column = 23;

// "--port DEVICE", "--simulate[=NAME]", "-h, --help": a row's names as the help shows them.
template <typename Options>
std::string option_names(const OptionSpec<Options>& row) {
  std::string names = row.letter != 0 ? std::string("-") + row.letter + ", " : "";
  names += std::string("--") + row.name;
  if (row.argument == Argument::required) names += " " + std::string(row.value_name);
  if (row.argument == Argument::optional) names += "[=" + std::string(row.value_name) + "]";
  return names;
}

// A row's default as the help says it after its text: "(default 5 %)"; empty without one.
template <typename Options>
std::string help_default(const OptionSpec<Options>& row) {
  if (!row.default_num && row.default_str.empty()) return {};
  const std::string unit = row.unit.empty() ? "" : " " + std::string(row.unit);
  return "(default " + default_text(row) + unit + ")";
}

// One entry of the help: the names, then the words and the default (never broken) from the
// help's column on, in lines of at most 80 columns, the later ones under the first.
std::string help_entry(std::string_view names, std::string_view words,
                       const std::string& fallback) {
  constexpr std::size_t width = 80;
  std::vector<std::string_view> parts = split(words, ' ');
  if (!fallback.empty()) parts.emplace_back(fallback);
  std::string lines;
  std::string line = "  " + std::string(names);
  line.resize(std::max(line.size() + 2, help_column), ' ');
  std::size_t start = line.size();
  for (std::string_view part : parts) {
    if (line.size() > start && line.size() + 1 + part.size() > width) {
      lines += line + "\n";
      line.assign(help_column, ' ');
      start = help_column;
    }
    if (line.size() > start) line += ' ';
    line += part;
  }
  return lines + line + "\n";
}

// The option lines of a help text, drawn from the table: a line (or more) for each option,
// or for each group of rows that share one.
template <typename Options>
std::string option_lines(std::span<const OptionSpec<Options>> table) {
  std::string lines;
  std::string names;
  for (const OptionSpec<Options>& row : table) {
    if (row.given == Given::config_only) continue;
    names += (names.empty() ? "" : ", ") + option_names(row);
    if (row.shares_line) continue;
    lines += help_entry(names, row.text, help_default(row));
    names.clear();
  }
  return lines;
}

// Words laid into lines of at most 80 columns, the later lines indented by two.
std::string wrapped(std::string_view words) {
  std::string text;
  for (const std::string& line : wrap_words(words, 79, 2))
    text += (text.empty() ? "" : "  ") + line + "\n";
  return text;
}

const OptionSpec<ConsoleOptions>* config_row(std::string_view name) {
  for (const OptionSpec<ConsoleOptions>& spec : console_table)
    if (spec.given != Given::command_line && name == spec.name) return &spec;
  return nullptr;
}

std::string config_names() {
  std::string names;
  for (const OptionSpec<ConsoleOptions>& spec : console_table)
    if (spec.given != Given::command_line)
      names += (names.empty() ? "" : ", ") + std::string(spec.name);
  return names;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A '#' begins a comment at the start of a line or after a blank, so that a file named
// "run#2.csv" stays whole.
std::string_view without_comment(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  return line;
}

std::string console_operand(ConsoleOptions& o, std::string_view arg) {
  o.logs.emplace_back(arg);
  return {};
}

}  // namespace

ConfigReading read_console_config(std::string_view text, std::string_view file_name) {
  ConfigReading reading;
  ConsoleOptions tried;  // each value is tried here as the command line would take it
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::string_view line = trimmed(without_comment(take_line(text)));
    if (line.empty()) continue;
    const std::string where = std::string(file_name) + ":" + std::to_string(number) + ": ";
    // The system takes a path or a name up to its first NUL: "a.csv\0/etc/passwd" would be
    // taken as a.csv, quietly, and what follows it lost.
    if (line.find('\0') != std::string_view::npos) {
      reading.error = where + "a NUL byte in the setting; a setting is text";
      return reading;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      reading.error = where + "\"" + std::string(line) + "\" is not a setting (name = value)";
      return reading;
    }
    ConfigSetting setting{std::string(trimmed(line.substr(0, equals))),
                          std::string(trimmed(line.substr(equals + 1)))};
    const OptionSpec<ConsoleOptions>* spec = config_row(setting.name);
    if (spec == nullptr) {
      const bool an_option = std::any_of(console_table.begin(), console_table.end(),
                                         [&](const auto& row) { return setting.name == row.name; });
      reading.error = where +
                      (an_option ? "--" + setting.name + " is given on the command line only"
                                 : "no setting \"" + setting.name + "\"") +
                      " (a bench's settings: " + config_names() + ")";
      return reading;
    }
    if (const std::string error = take_option(*spec, tried, setting.value.c_str());
        !error.empty()) {
      reading.error = where + error;
      return reading;
    }
    reading.settings.push_back(std::move(setting));
  }
  return reading;
}

ConfigReading load_console_config(const std::string& path) {
  if (path.empty()) return {};
  const InputText input = read_input(path);
  // Having no config file is the usual case; one that is there but refused (a folder of that
  // name, a FIFO) or unreadable is not.
  if (input.missing) return {};
  if (!input.error.empty()) {
    ConfigReading reading;
    reading.error = input.error;
    return reading;
  }
  return read_console_config(input.text, path);
}

ParsedOptions<ConsoleOptions> parse_console_options(const std::vector<std::string>& args,
                                                    const std::vector<ConfigSetting>& bench) {
  ParsedOptions<ConsoleOptions> parsed =
      parse_with<ConsoleOptions>(console_table, args, console_operand);
  if (!parsed.error.empty() || parsed.options.help || parsed.options.version) return parsed;
  // The options each good, then how they stand to each other and to the mode they ask for.
  parsed.error = mode_refusal(parsed.options);
  if (!parsed.error.empty() || bench.empty()) return parsed;
  // The command line judged alone (a bench's port does not exclude --simulate, which main
  // prefers); then read again over the bench's defaults, so that what it names wins.
  ConsoleOptions defaults;
  for (const ConfigSetting& setting : bench)
    if (const OptionSpec<ConsoleOptions>* spec = config_row(setting.name))
      take_option(*spec, defaults, setting.value.c_str());
  return parse_with<ConsoleOptions>(console_table, args, console_operand, std::move(defaults));
}

ParsedOptions<TesterOptions> parse_tester_options(const std::vector<std::string>& args) {
  return parse_with<TesterOptions>(tester_table, args,
                                   [](TesterOptions& o, std::string_view arg) -> std::string {
                                     if (!o.device.empty()) return "only one device";
                                     o.device = std::string(arg);
                                     return {};
                                   });
}

std::string console_help() {
  std::string behaviours = "Simulated testers:";
  for (const TesterBehaviourInfo& info : tester_behaviours())
    behaviours += " " + std::string(info.name);
  return usage_line_console() +
         "Valve tester console; defaults from ~/.config/vosklar/config; more: man vosklar\n" +
         option_lines<ConsoleOptions>(console_table) + wrapped(behaviours) +
         wrapped("Keys: F1-F4 enter the setpoints (Enter accepts, Ctrl+C ends the program), " +
                 command_keys_help() + ", Esc resets the tester, F11 or Ctrl+Q ends the program.") +
         "Exit status: 0 F11, 1 fault, 2 bad options, files or terminal, 3 log/trace lost,\n"
         "  4 a headless sweep stopped, 5 a valve weak or bad, 6 all off unconfirmed,\n"
         "  7 retest, 8 life worse than verdict, 130 Ctrl+C, 128+N signal N.\n";
}

std::string tester_help() {
  std::string text =
      "Usage: vosklar-tester [OPTION]... [DEVICE]\n"
      "The valve tester at the console's far end: echoes each byte, answers each frame,\n"
      "resets on byte 27; on DEVICE (2400 8N1), or on a pty whose path it prints first.\n" +
      option_lines<TesterOptions>(tester_table) + "Behaviours (* needs a real serial port):\n";
  for (const TesterBehaviourInfo& info : tester_behaviours()) {
    const bool port_only = info.needs_modem_lines || info.needs_line_faults;
    std::string name = "  " + std::string(info.name);
    name.resize(15, ' ');
    text += name + (port_only ? "* " : "") + std::string(info.summary) + "\n";
  }
  return text + "Exit status: 0 stopped or console gone, 1 failure, 2 usage, 3 trace lines lost.\n";
}

std::string tester_valve_list() {
  std::string text = "name     model    kind\n";
  char line[128];
  // Every number the simulated tester answers to, from the one table of valve names.
  for (const ValveNames& names : valve_names()) {
    const ValveModel* model = find_valve_model(names.name);
    if (!model) continue;
    const char* kind = model->law.kind == ValveKind::triode ? "triode" : "pentode";
    const auto add = [&](std::string_view name) {
      std::snprintf(line, sizeof line, "%-8s %-8s %s\n", std::string(name).c_str(),
                    std::string(model->name).c_str(), kind);
      text += line;
    };
    add(names.name);
    for (std::string_view other : names.same)
      if (!other.empty()) add(other);
  }
  return text;
}

bool print_out(std::string_view program, const std::string& text) {
  // A write to a full disk fails only when the buffer is flushed, so the flush is what tells.
  const std::string shown = printable_lines(text);
  const bool written = std::fputs(shown.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  if (!written)
    std::fprintf(stderr, "%.*s: cannot write the standard output: %s\n",
                 static_cast<int>(program.size()), program.data(), std::strerror(errno));
  return written;
}

int print_answer(std::string_view program, const std::string& text, int status) {
  if (status != 0) {
    std::fputs(text.c_str(), stderr);
    return status;
  }
  return print_out(program, text) ? status : output_refused;
}

void say_error(std::string_view program, std::string_view text) {
  const std::string shown = printable_lines(text);
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
               shown.c_str());
}

void report_escaped(std::string_view program) noexcept {
  // Written from pieces that are already there: memory may still be short. The message may
  // quote a path, so its control bytes show as '?', as say_error shows them.
  const auto say = [program](std::string_view what, std::string_view advice) {
    std::fprintf(stderr, "%.*s: ", static_cast<int>(program.size()), program.data());
    for (std::size_t at = 0; at < what.size();) {
      const std::size_t control = control_at(what, at);
      std::fputc(control > 0 ? '?' : what[at], stderr);
      at += std::max<std::size_t>(control, 1);
    }
    std::fprintf(stderr, "%s%.*s\n", advice.empty() ? "" : ": ", static_cast<int>(advice.size()),
                 advice.data());
  };
  try {
    throw;
  } catch (const std::bad_alloc&) {
    say(fault_text::out_of_memory, fault_advice(fault_text::out_of_memory));
  } catch (const std::exception& error) {
    say(error.what(), {});
  } catch (...) {
    say("a fault of the program itself", {});
  }
}

std::string version_text(std::string_view program) {
  return std::string(program) + " " + version + "\n";
}

std::string usage_error_text(std::string_view program, std::string_view error) {
  return std::string(program) + ": " + printable_lines(error) + "\nTry '" + std::string(program) +
         " --help' for more information.\n";
}

}  // namespace vosklar
