#include "app/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>

#include "base/commands.hpp"
#include "base/fault.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/text_file.hpp"
#include "base/valve_names.hpp"
#include "base/version.hpp"
#include "console/screen_layout.hpp"
#include "control/program.hpp"
#include "setpoints/number_reader.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

enum class Argument { none, required, optional };

// Where an option may be given: on the command line only, or in the config file too, as one of
// a bench's defaults (its port, where it logs, its tester's warm-up...), or in the config file
// only, as what the bench is (its name in a shared inventory).
enum class Given { command_line, also_config, config_only };

// One row of a program's option table. A new option is one more row: its name, how it takes
// a value, its line in the help, and what it does to the options.
template <typename Options>
struct OptionSpec {
  const char* name;  // the long name, without the dashes
  char letter;       // the short option, 0 for none
  Argument argument;
  std::string_view value_name;  // in the help: "--port DEVICE"
  std::string_view help;        // its text in the help; a '\n' starts a further line, and
                                // "\n" alone ends the line at the names
  // Takes the option into the options: `value` is its value, null when it has none. Returns
  // what is wrong with the value, or nothing.
  std::string (*apply)(Options& options, const char* value);
  Given given = Given::command_line;
};

// --anode V and the others: read as the entry reads a typed value, within the same bounds.
std::string start_value(ConsoleOptions& o, Supply supply, const char* value) {
  const SupplyValue reading = read_supply_value(supply, value);
  if (!reading.error.empty())
    return "--" + std::string(supply_name(supply)) + " " + value + ": " + reading.error;
  o.start_volts[static_cast<std::size_t>(supply)] = reading.volts;
  return {};
}

// --emission PERCENT: a share of a new cathode's emission, from 0 (a dead valve) to 100.
std::string emission_value(double& percent, const char* value) {
  const NumberReading reading = read_number_text(value);
  if (reading.refusal != NumberRefusal::none || !(reading.value >= 0.0f) || reading.value > 100.0f)
    return "--emission takes a percentage from 0 to 100, not " + std::string(value);
  percent = reading.value;
  return {};
}

// A percentage the command line gives: a number from `lowest` to 100, read as an entry reads.
std::string percent_value(std::string_view option, const char* value, double lowest,
                          double& percent) {
  const NumberReading reading = read_number_text(value);
  if (reading.refusal != NumberRefusal::none || !(reading.value >= lowest) ||
      reading.value > 100.0f) {
    char range[64];
    std::snprintf(range, sizeof range, " takes a percentage from %g to 100, not ", lowest);
    return std::string(option) + range + value;
  }
  percent = reading.value;
  return {};
}

// The codes as F5 to F10 send them.
bool is_command_code(std::string_view code) { return command_for_code(code) != nullptr; }

std::string no_command(std::string_view option, std::string_view code) {
  return std::string(option) + ": \"" + std::string(code) + "\" is not a command " +
         std::string(commands.front().code) + " to " + std::string(commands.back().code);
}

// "F5-F10 01-06": the keys of the commands and what they send.
std::string command_keys_help() {
  return key_name(commands.front()) + "-" + key_name(commands.back()) + " " +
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

// A whole number (of milliseconds, of seconds) from 0 to `most`, nothing else in the text; none
// when it is not that.
std::optional<int> whole_number(std::string_view text, int most) {
  int ms = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc{} || end != text.data() + text.size() || ms < 0 || ms > most) return {};
  return ms;
}

// --noise PERCENT: a share from 0 up to what the simulated tester takes.
std::string noise_value(double& percent, const char* value) {
  const NumberReading reading = read_number_text(value);
  if (reading.refusal != NumberRefusal::none || !(reading.value >= 0.0f) ||
      reading.value > most_noise_percent)
    return "--noise takes a percentage from 0 to " +
           std::to_string(static_cast<int>(most_noise_percent)) + ", not " + std::string(value);
  percent = reading.value;
  return {};
}

// --noise-seed N: any whole number a 32-bit seed holds. Runs with one seed scatter alike.
std::string seed_value(std::uint32_t& seed, const char* value) {
  std::uint32_t n = 0;
  const std::string_view text = value;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty())
    return "--noise-seed takes a whole number from 0 to 4294967295, not " + std::string(value);
  seed = n;
  return {};
}

// Beyond this a test's points take minutes each for little more certainty.
constexpr int most_readings = 50;

// A day: a sweep left overnight with its adapter out is not coming back by the morning.
constexpr int longest_reconnect_limit_s = 86'400;

// --load OHMS, --load-ac OHMS, --supply V: a number above 0; a resistance may end in k or M, as on
// a drawing (47k, 1.5M).
std::string positive_value(std::string_view option, std::string_view what, const char* value,
                           std::optional<double>& into, bool ohms = false) {
  std::string_view text = value;
  double scale = 1;
  if (ohms && (text.ends_with('k') || text.ends_with('K') || text.ends_with('M'))) {
    scale = text.back() == 'M' ? 1e6 : 1e3;
    text.remove_suffix(1);
  }
  const NumberReading reading = read_number_text(text);
  if (reading.refusal != NumberRefusal::none || !(reading.value > 0.0f))
    return std::string(option) + " takes " + std::string(what) + " above 0, not " +
           std::string(value);
  into = reading.value * scale;
  return {};
}

// --field-error PERCENT: how far the simulated tester's current fields read high (low, below 0).
std::string field_error_value(std::optional<double>& percent, const char* value) {
  const NumberReading reading = read_number_text(value);
  if (reading.refusal != NumberRefusal::none || !(reading.value >= -most_field_error_percent) ||
      reading.value > most_field_error_percent)
    return "--field-error takes a percentage from -" +
           std::to_string(static_cast<int>(most_field_error_percent)) + " to " +
           std::to_string(static_cast<int>(most_field_error_percent)) + ", not " +
           std::string(value);
  percent = reading.value;
  return {};
}

std::string resistor_value(std::optional<double>& ohms, const char* value) {
  return positive_value("--resistor", "a resistance in ohms", value, ohms, true);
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

// The longest latency timer an FTDI adapter takes.
constexpr int longest_usb_latency_ms = 255;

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
    {"port", 0, Argument::required, "DEVICE", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--port needs a device";
       o.port = value;
       o.port_given = true;
       return {};
     },
     Given::also_config},
    {"esc-wait", 0, Argument::required, "MS", "the tester's port (first free); Esc's wait (100)",
     [](ConsoleOptions& o, const char* value) -> std::string {
       o.esc_wait_ms = whole_number(value, longest_esc_wait_ms);
       if (!o.esc_wait_ms)
         return "--esc-wait takes milliseconds from 0 to " + std::to_string(longest_esc_wait_ms) +
                ", not " + std::string(value);
       return {};
     },
     Given::also_config},
    {"reconnect", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       // On the command line it stands alone; a bench's config says yes or no.
       const std::string_view said = value ? value : "yes";
       if (said != "yes" && said != "no") return "reconnect is yes or no, not " + std::string(said);
       o.reconnect = said == "yes";
       return {};
     },
     Given::also_config},
    {"reconnect-limit", 0, Argument::required, "SECONDS", "wait for a port that goes away",
     [](ConsoleOptions& o, const char* value) -> std::string {
       o.reconnect_limit_s = whole_number(value, longest_reconnect_limit_s);
       if (!o.reconnect_limit_s || *o.reconnect_limit_s == 0)
         return "--reconnect-limit takes whole seconds from 1 to " +
                std::to_string(longest_reconnect_limit_s) + ", not " + std::string(value);
       o.reconnect = true;
       return {};
     },
     Given::also_config},
    {"simulate", 0, Argument::optional, "NAME", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       o.simulate = value ? parse_tester_behaviour(value) : TesterBehaviour::normal;
       if (!o.simulate) return "no such simulated tester behaviour: " + std::string(value);
       return {};
     }},
    {"noise", 0, Argument::required, "P", "",
     [](ConsoleOptions& o, const char* value) { return noise_value(o.noise_percent, value); }},
    {"noise-seed", 0, Argument::required, "N", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       std::uint32_t seed = 1;
       std::string error = seed_value(seed, value);
       o.noise_seed = seed;
       return error;
     }},
    {"emission", 0, Argument::required, "P", "simulated tester",
     [](ConsoleOptions& o, const char* value) {
       double percent = 100;
       std::string error = emission_value(percent, value);
       o.emission_percent = percent;
       return error;
     }},
    {"calibrate", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.calibrate = true;
       return {};
     }},
    {"resistor", 0, Argument::required, "OHMS", "",
     [](ConsoleOptions& o, const char* value) { return resistor_value(o.resistor_ohms, value); }},
    {"meter", 0, Argument::required, "V1,V2", "",
     [](ConsoleOptions& o, const char* value) { return meter_value(o.meter, value); }},
    {"field-error", 0, Argument::required, "P", "calibrate",
     [](ConsoleOptions& o, const char* value) {
       return field_error_value(o.field_error_percent, value);
     }},
    {"log", 0, Argument::required, "FILE", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--log needs a file";
       o.log_path = value;
       return {};
     },
     Given::also_config},
    {"label", 0, Argument::required, "TEXT", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       // The label is a cell of the log's CSV and a line of a picture's title.
       if (has_control(value) || std::strpbrk(value, ",\"") != nullptr)
         return "--label " + printable(value) +
                ": a label holds no comma, quote or control character (it is a cell of the log)";
       o.label = value;
       return {};
     }},
    {"trace", 0, Argument::required, "FILE", "CSV of readings (TEXT in each); bytes",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--trace needs a file";
       o.trace_path = value;
       return {};
     },
     Given::also_config},
    {"anode", 0, Argument::required, "V", "",
     [](ConsoleOptions& o, const char* value) { return start_value(o, Supply::anode, value); }},
    {"screen", 0, Argument::required, "V", "",
     [](ConsoleOptions& o, const char* value) { return start_value(o, Supply::screen, value); }},
    {"grid", 0, Argument::required, "V", "",
     [](ConsoleOptions& o, const char* value) { return start_value(o, Supply::grid, value); }},
    {"filament", 0, Argument::required, "V", "setpoints to start from",
     [](ConsoleOptions& o, const char* value) { return start_value(o, Supply::filament, value); }},
    {"valve", 0, Argument::required, "NAME", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--valve needs a name";
       o.valve = value;
       return {};
     }},
    {"over-limits", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.over_limits = true;
       return {};
     }},
    {"tester-profile", 0, Argument::required, "FILE", "valve, no limits, profile",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--tester-profile needs a file";
       o.profile_path = value;
       return {};
     },
     Given::also_config},
    {"sweep", 0, Argument::required, "PLAN",
     "sweep SUPPLY=FROM:TO:STEP[,SUPPLY=...] (\"valve\": its own)",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--sweep needs a plan";
       o.sweep = value;
       return {};
     }},
    {"before", 0, Argument::required, "CODES", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       o.before.clear();
       if (*value == '\0') return {};
       for (std::string_view code : split(value, ',')) {
         if (!is_command_code(code)) return no_command("--before", code);
         o.before.emplace_back(code);
       }
       return {};
     },
     Given::also_config},
    {"each", 0, Argument::required, "CODE", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (!is_command_code(value)) return no_command("--each", value);
       o.each = value;
       return {};
     },
     Given::also_config},
    {"after", 0, Argument::required, "CODE", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (!is_command_code(value)) return no_command("--after", value);
       o.after = value;
       return {};
     },
     Given::also_config},
    {"warm-up", 0, Argument::required, "SECONDS", "01, 02, 06; 60 s",
     [](ConsoleOptions& o, const char* value) -> std::string {
       const std::string_view text = value;
       int seconds = -1;
       const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
       if (error != std::errc{} || end != text.data() + text.size() || seconds < 0 ||
           seconds > 3600)
         return "--warm-up takes whole seconds from 0 to 3600, not " + std::string(text);
       o.warm_up_s = seconds;
       return {};
     },
     Given::also_config},
    {"max-watts", 0, Argument::required, "W", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       const NumberReading watts = read_number_text(value);
       if (watts.refusal != NumberRefusal::none || !(watts.value > 0.0f))
         return "--max-watts takes a dissipation in watts above 0, not " + std::string(value);
       o.max_watts = watts.value;
       return {};
     }},
    {"load", 0, Argument::required, "OHMS", "",
     [](ConsoleOptions& o, const char* value) {
       return positive_value("--load", "a resistance in ohms", value, o.load_ohms, true);
     }},
    {"supply", 0, Argument::required, "V", "",
     [](ConsoleOptions& o, const char* value) {
       return positive_value("--supply", "a supply voltage", value, o.supply_volts);
     }},
    {"load-ac", 0, Argument::required, "OHMS", "a limit, load lines",
     [](ConsoleOptions& o, const char* value) {
       return positive_value("--load-ac", "a resistance in ohms", value, o.load_ac_ohms, true);
     }},
    {"plot", 0, Argument::required, "FILE.svg", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--plot needs a file";
       o.plot_path = value;
       return {};
     }},
    {"compare", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.compare = true;
       return {};
     }},
    {"fit", 0, Argument::required, "LOG", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--fit needs a log file";
       o.fit_log = value;
       return {};
     }},
    {"spice", 0, Argument::required, "FILE", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--spice needs a file";
       o.spice_path = value;
       return {};
     }},
    {"model", 0, Argument::required, "FILE", "draw, fit",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--model needs a file";
       o.model_path = value;
       return {};
     }},
    {"test", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.test = true;
       return {};
     }},
    {"life", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.life = true;
       return {};
     }},
    {"readings", 0, Argument::required, "N", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       const std::optional<int> n = whole_number(value, most_readings);
       if (!n || *n < 1)
         return "--readings takes a whole number from 1 to " + std::to_string(most_readings) +
                ", not " + printable(value);
       o.readings = *n;
       return {};
     }},
    {"inventory", 0, Argument::required, "DB", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       // The value is never quoted back: a server's address may carry its password.
       if (*value == '\0') return "--inventory needs a file or a postgresql:// address";
       o.inventory = value;
       return {};
     },
     Given::also_config},
    {"weak-below", 0, Argument::required, "P", "",
     [](ConsoleOptions& o, const char* value) {
       return percent_value("--weak-below", value, 0, o.weak_below);
     }},
    {"bad-below", 0, Argument::required, "P", "\n",
     [](ConsoleOptions& o, const char* value) {
       return percent_value("--bad-below", value, 0, o.bad_below);
     }},
    {"batch", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.batch = true;
       return {};
     }},
    {"match", 0, Argument::optional, "BY", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       o.match = true;
       return value ? read_match_by(value, o) : std::string();
     }},
    {"quads", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.quads = true;
       return {};
     }},
    {"tolerance", 0, Argument::required, "P", "",
     [](ConsoleOptions& o, const char* value) {
       double percent = 0;
       std::string error = percent_value("--tolerance", value, 0, percent);
       o.tolerance_percent = percent;
       return error;
     }},
    {"stock", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.stock = true;
       return {};
     }},
    {"csv", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.csv = true;
       return {};
     }},
    {"verdict", 0, Argument::required, "V", "\n",
     [](ConsoleOptions& o, const char* value) -> std::string {
       const std::string_view v = value;
       if (v != "good" && v != "weak" && v != "bad" && v != "retest" && v != "none")
         return "--verdict is good, weak, bad, retest or none, not " + printable(v);
       o.verdict = value;
       return {};
     }},
    {"char-pause", 0, Argument::required, "MS", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       o.char_pause_ms = whole_number(value, longest_char_pause_ms);
       if (!o.char_pause_ms)
         return "char-pause takes milliseconds from 0 to " +
                std::to_string(longest_char_pause_ms) + ", not " + std::string(value);
       return {};
     },
     Given::config_only},
    {"bench", 0, Argument::required, "NAME", "",
     [](ConsoleOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--bench needs a name";
       o.bench = value;
       return {};
     },
     Given::config_only},
    {"list-ports", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.list_ports = true;
       return {};
     }},
    {"list-valves", 0, Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::
                                            string {
                                              o.list_valves = true;
                                              return {};
                                            }},
    {"help", 'h', Argument::none, "", "",
     [](ConsoleOptions& o, const char*) -> std::
                                            string {
                                              o.help = true;
                                              return {};
                                            }},
    {"version", 0, Argument::none, "", "print what is asked, exit",
     [](ConsoleOptions& o, const char*) -> std::string {
       o.version = true;
       return {};
     }},
}};

// "EL34, 6L6GC, ...": every valve the simulated tester knows, by its first name.
std::string model_names() {
  std::string names;
  for (const ValveModel& v : valve_models())
    names += (names.empty() ? "" : ", ") + std::string(v.name);
  return names;
}

const std::array<OptionSpec<TesterOptions>, 13> tester_table{{
    {"behaviour", 0, Argument::required, "NAME", "misbehave as NAME (below; default normal)",
     [](TesterOptions& o, const char* value) -> std::string {
       const auto behaviour = parse_tester_behaviour(value);
       if (!behaviour) return "no such behaviour: " + std::string(value);
       o.behaviour = *behaviour;
       return {};
     }},
    {"measure-ms", 0, Argument::required, "MS", "answer MS after a frame's last echo (default 20)",
     [](TesterOptions& o, const char* value) -> std::string {
       const std::optional<int> ms = whole_number(value, 60'000);
       if (!ms)
         return "--measure-ms takes whole milliseconds from 0 to 60000, not " + std::string(value);
       o.measure_time_us = std::int64_t{*ms} * 1000;
       return {};
     }},
    {"valve", 0, Argument::required, "NAME", "",
     [](TesterOptions& o, const char* value) -> std::string {
       o.valve = find_valve_model(value);
       if (o.valve == nullptr)
         return "no such valve: " + std::string(value) + " (known: " + model_names() + ")";
       return {};
     }},
    {"noise", 0, Argument::required, "P", "",
     [](TesterOptions& o, const char* value) { return noise_value(o.noise_percent, value); }},
    {"noise-seed", 0, Argument::required, "N", "",
     [](TesterOptions& o, const char* value) { return seed_value(o.noise_seed, value); }},
    {"emission", 0, Argument::required, "P", "its valve (EL84)",
     [](TesterOptions& o, const char* value) { return emission_value(o.emission_percent, value); }},
    {"resistor", 0, Argument::required, "OHMS", "",
     [](TesterOptions& o, const char* value) {
       return resistor_value(o.bench.resistor_ohms, value);
     }},
    {"field-error", 0, Argument::required, "P", "a resistor for the valve; fields P % high",
     [](TesterOptions& o, const char* value) {
       return field_error_value(o.bench.field_error_percent, value);
     }},
    {"trace", 0, Argument::required, "FILE", "append every byte and modem-line change to FILE",
     [](TesterOptions& o, const char* value) -> std::string {
       if (*value == '\0') return "--trace needs a file";
       o.trace_path = value;
       return {};
     }},
    {"usb-latency-ms", 0, Argument::required, "MS",
     "send on an MS tick, as a USB adapter's latency timer",
     [](TesterOptions& o, const char* value) -> std::string {
       const std::optional<int> ms = whole_number(value, longest_usb_latency_ms);
       if (!ms)
         return "--usb-latency-ms takes whole milliseconds from 0 to " +
                std::to_string(longest_usb_latency_ms) + ", not " + std::string(value);
       o.usb_latency_ms = *ms;
       return {};
     }},
    {"list-valves", 0, Argument::none, "", "",
     [](TesterOptions& o, const char*) -> std::string {
       o.list_valves = true;
       return {};
     }},
    {"help", 'h', Argument::none, "", "",
     [](TesterOptions& o, const char*) -> std::string {
       o.help = true;
       return {};
     }},
    {"version", 0, Argument::none, "", "print its valves, this help, its version",
     [](TesterOptions& o, const char*) -> std::string {
       o.version = true;
       return {};
     }},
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
    result.error = spec->apply(result.options, optarg);
    if (!result.error.empty() || result.options.help || result.options.version) return result;
  }
  for (int i = optind; i < argc; ++i) {
    result.error = operand(result.options, argv[static_cast<std::size_t>(i)]);
    if (!result.error.empty()) return result;
  }
  return result;
}

constexpr std::size_t help_column = 23;

// The option lines of a help text, drawn from the table. A row with no help text of its own
// shares the line of the row after it ("--anode V, --screen V, ..."), so the help of a console
// with many options still fits the 24 rows of a terminal as it usually opens.
template <typename Options>
std::string option_lines(std::span<const OptionSpec<Options>> table) {
  std::string lines;
  std::string left = "  ";
  for (const OptionSpec<Options>& spec : table) {
    if (spec.given == Given::config_only) continue;
    if (left.size() > 2) left += ", ";
    if (spec.letter != 0) left += std::string("-") + spec.letter + ", ";
    left += std::string("--") + spec.name;
    if (spec.argument == Argument::required) left += " " + std::string(spec.value_name);
    if (spec.argument == Argument::optional) left += "[=" + std::string(spec.value_name) + "]";
    if (spec.help.empty()) continue;
    // A group whose names fill the line has no room for words: the man page says them.
    if (spec.help == "\n") {
      lines += left + "\n";
      left = "  ";
      continue;
    }
    left.resize(std::max(left.size() + 2, help_column), ' ');
    std::string_view help = spec.help;
    for (;;) {
      const std::size_t end = help.find('\n');
      lines += left + std::string(help.substr(0, end)) + "\n";
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      left.assign(help_column, ' ');
    }
    left = "  ";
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
    if (const std::string error = spec->apply(tried, setting.value.c_str()); !error.empty()) {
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
  const ConsoleOptions& o = parsed.options;
  // Log files stand on the command line only to be drawn or compared.
  const std::size_t logs_wanted = o.compare ? 2
                                  : o.match ? o.logs.size()
                                  : !o.plot_path.empty() && o.sweep.empty() && o.fit_log.empty()
                                      ? 1
                                      : 0;
  if (o.port_given && o.simulate)
    parsed.error = "--port and --simulate exclude each other";
  else if (o.noise_percent > 0 && !o.simulate)
    parsed.error = "--noise scatters the readings of the simulated tester: give --simulate";
  else if (o.noise_seed && !o.simulate)
    parsed.error = "--noise-seed draws the simulated tester's scatter: give --simulate";
  else if (o.emission_percent && !o.simulate)
    parsed.error = "--emission wears the simulated tester's valve: it needs --simulate";
  else if (o.field_error_percent && !o.simulate)
    parsed.error = "--field-error puts the simulated tester's fields off: it needs --simulate";
  else if (o.resistor_ohms && !o.calibrate && !o.simulate)
    parsed.error =
        "--resistor names the resistor --calibrate measures against, or puts one on the simulated "
        "tester's socket: give --calibrate or --simulate";
  else if (o.calibrate && !o.resistor_ohms)
    parsed.error = "--calibrate measures against a known resistor: name it with --resistor OHMS";
  else if (o.meter && !o.calibrate)
    parsed.error = "--meter gives --calibrate the meter's readings: it needs --calibrate";
  else if (o.calibrate && (o.test || o.match || o.stock || o.compare || !o.sweep.empty() ||
                           !o.plot_path.empty() || !o.fit_log.empty()))
    parsed.error =
        "--calibrate runs on its own: not with --test, --match, --stock, --sweep, --compare, "
        "--plot or --fit";
  else if (o.compare && !o.sweep.empty())
    parsed.error = "--compare and --sweep exclude each other";
  else if (o.test && (!o.sweep.empty() || o.compare || o.match))
    parsed.error = "--test runs a sweep of its own: not with --sweep, --compare or --match";
  else if (o.match && (!o.sweep.empty() || o.compare || !o.plot_path.empty()))
    parsed.error = "--match reads logs only: not with --sweep, --compare or --plot";
  else if (o.life && !o.test)
    parsed.error = "--life measures the valve of --test again at 90 % heater: it needs --test";
  else if (o.batch && !o.test)
    parsed.error = "--batch tests valve after valve: it needs --test";
  else if (o.batch && o.label.empty())
    parsed.error = "--batch names each valve by its label: give the first one's --label";
  else if (o.stock && (o.test || o.match || !o.sweep.empty() || o.compare || !o.plot_path.empty()))
    parsed.error =
        "--stock lists the inventory: not with --test, --match, --sweep, --compare or --plot";
  else if ((o.csv || !o.verdict.empty()) && !o.stock)
    parsed.error = "--csv and --verdict list the inventory's stock: give --stock";
  else if (o.match && !o.logs.empty() && !o.inventory.empty())
    parsed.error = "--match matches the logs named or the inventory's stock, not both";
  else if (o.match && !o.logs.empty() && o.logs.size() < (o.quads ? 4u : 2u))
    parsed.error = o.quads ? "--match --quads needs four logs or more: --match --quads LOG..."
                           : "--match needs two logs or more: --match LOG...";
  else if ((o.quads || o.tolerance_percent) && !o.match)
    parsed.error = "--quads and --tolerance group the valves of --match";
  else if (o.families && o.logs.empty())
    parsed.error = "--match by current or grid compares the families of sweep logs: name them";
  else if (!(o.bad_below < o.weak_below))
    parsed.error = "--bad-below must lie below --weak-below (60 and 80 when not given)";
  else if (!o.fit_log.empty() && (o.compare || !o.sweep.empty()))
    parsed.error =
        std::string("--fit and ") + (o.compare ? "--compare" : "--sweep") + " exclude each other";
  else if (!o.spice_path.empty() && o.fit_log.empty())
    parsed.error = "--spice writes the model --fit finds: --fit LOG --spice FILE";
  else if (o.load_ohms.has_value() != o.supply_volts.has_value())
    parsed.error = "a load line needs both --load OHMS and --supply V";
  else if ((o.load_ohms || o.load_ac_ohms || !o.model_path.empty()) && o.plot_path.empty())
    parsed.error = std::string(o.load_ohms      ? "--load"
                               : o.load_ac_ohms ? "--load-ac"
                                                : "--model") +
                   " draws on a picture: give --plot FILE.svg";
  else if (!o.model_path.empty() && !o.fit_log.empty())
    parsed.error = "--model and --fit exclude each other: --fit draws the model it finds";
  else if (o.logs.size() > logs_wanted)
    parsed.error = "unexpected argument " + o.logs[logs_wanted];
  else if (o.logs.size() < logs_wanted)
    parsed.error = o.compare ? "--compare needs two log files: --compare A.csv B.csv"
                             : "--plot without --sweep draws a log: --plot FILE.svg LOG.csv";
  if (!parsed.error.empty() || bench.empty()) return parsed;
  // The command line judged alone (a bench's port does not exclude --simulate, which main
  // prefers); then read again over the bench's defaults, so that what it names wins.
  ConsoleOptions defaults;
  for (const ConfigSetting& setting : bench)
    if (const OptionSpec<ConsoleOptions>* spec = config_row(setting.name))
      spec->apply(defaults, setting.value.c_str());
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
         "Keys: F1-F4 setpoints, " + command_keys_help() +
         ", Esc resets, F11 or Ctrl+Q ends the program.\n" +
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
