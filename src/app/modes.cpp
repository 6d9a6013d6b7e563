#include "app/modes.hpp"

#include <array>
#include <cstdlib>
#include <filesystem>

#include "app/mode_runs.hpp"
#include "app/paths.hpp"
#include "app/sweep_setup.hpp"
#include "base/text_file.hpp"
#include "profile/profile_file.hpp"

namespace vosklar {

namespace {

using O = const ConsoleOptions&;

bool sweeps(O o) { return !o.sweep.empty(); }
bool plots(O o) { return !o.plot_path.empty(); }
bool fits(O o) { return !o.fit_log.empty(); }

// The rules of options that belong to no mode, checked in this order: first those of the tester
// on the line (the simulated one's, the calibration's), then each mode's own, then what the other
// options need beside them and how two settings lie to each other.
constexpr std::array tester_rules{
    OptionRule{[](O o) { return o.port_given && o.simulate.has_value(); },
               "--port and --simulate exclude each other"},
    OptionRule{[](O o) { return o.noise_percent > 0 && !o.simulate; },
               "--noise scatters the readings of the simulated tester: give --simulate"},
    OptionRule{[](O o) { return o.noise_seed && !o.simulate; },
               "--noise-seed draws the simulated tester's scatter: give --simulate"},
    OptionRule{[](O o) { return o.emission_percent && !o.simulate; },
               "--emission wears the simulated tester's valve: it needs --simulate"},
    OptionRule{[](O o) { return o.field_error_percent && !o.simulate; },
               "--field-error puts the simulated tester's fields off: it needs --simulate"},
    OptionRule{[](O o) { return o.resistor_ohms && !o.calibrate && !o.simulate; },
               "--resistor names the resistor --calibrate measures against, or puts one on the "
               "simulated tester's socket: give --calibrate or --simulate"},
    OptionRule{[](O o) { return o.meter && !o.calibrate; },
               "--meter gives --calibrate the meter's readings: it needs --calibrate"},
};

constexpr std::array option_rules{
    OptionRule{[](O o) { return o.life && !o.test; },
               "--life measures the valve of --test again at 90 % heater: it needs --test"},
    OptionRule{[](O o) { return o.batch && !o.test; },
               "--batch tests valve after valve: it needs --test"},
    OptionRule{[](O o) { return o.batch && o.label.empty(); },
               "--batch names each valve by its label: give the first one's --label"},
    OptionRule{[](O o) { return (o.csv || !o.verdict.empty()) && !o.stock; },
               "--csv and --verdict list the inventory's stock: give --stock"},
    OptionRule{[](O o) { return (o.quads || o.tolerance_percent) && !o.match; },
               "--quads and --tolerance group the valves of --match"},
    OptionRule{[](O o) { return !(o.bad_below < o.weak_below); }, "",
               [](O) {
                 return "--bad-below must lie below --weak-below (" + console_default("bad-below") +
                        " and " + console_default("weak-below") + " when not given)";
               }},
    OptionRule{[](O o) { return !o.spice_path.empty() && !fits(o); },
               "--spice writes the model --fit finds: --fit LOG --spice FILE"},
    OptionRule{[](O o) { return o.load_ohms.has_value() != o.supply_volts.has_value(); },
               "a load line needs both --load OHMS and --supply V"},
    OptionRule{
        [](O o) { return (o.load_ohms || o.load_ac_ohms || !o.model_path.empty()) && !plots(o); },
        "",
        [](O o) {
          return std::string(o.load_ohms      ? "--load"
                             : o.load_ac_ohms ? "--load-ac"
                                              : "--model") +
                 " draws on a picture: give --plot FILE.svg";
        }},
};

// Each mode's own rules, checked when it is asked for.
constexpr std::array calibrate_rules{
    OptionRule{[](O o) { return !o.resistor_ohms; },
               "--calibrate measures against a known resistor: name it with --resistor OHMS"},
    OptionRule{[](O o) {
                 return o.test || o.match || o.stock || o.compare || sweeps(o) || plots(o) ||
                        fits(o);
               },
               "--calibrate runs on its own: not with --test, --match, --stock, --sweep, "
               "--compare, --plot or --fit"},
};
constexpr std::array compare_rules{
    OptionRule{sweeps, "--compare and --sweep exclude each other"},
};
constexpr std::array test_rules{
    OptionRule{[](O o) { return sweeps(o) || o.compare || o.match; },
               "--test runs a sweep of its own: not with --sweep, --compare or --match"},
};
constexpr std::array match_rules{
    OptionRule{[](O o) { return sweeps(o) || o.compare || plots(o); },
               "--match reads logs only: not with --sweep, --compare or --plot"},
    OptionRule{[](O o) { return !o.logs.empty() && !o.inventory.empty(); },
               "--match matches the logs named or the inventory's stock, not both"},
    OptionRule{[](O o) { return !o.logs.empty() && o.logs.size() < (o.quads ? 4u : 2u); }, "",
               [](O o) {
                 return std::string(o.quads ? "--match --quads needs four logs or more: --match "
                                              "--quads LOG..."
                                            : "--match needs two logs or more: --match LOG...");
               }},
    OptionRule{[](O o) { return o.families && o.logs.empty(); },
               "--match by current or grid compares the families of sweep logs: name them"},
};
constexpr std::array stock_rules{
    OptionRule{[](O o) { return o.test || o.match || sweeps(o) || o.compare || plots(o); },
               "--stock lists the inventory: not with --test, --match, --sweep, --compare or "
               "--plot"},
};
constexpr std::array fit_rules{
    OptionRule{[](O o) { return o.compare || sweeps(o); }, "",
               [](O o) {
                 return std::string("--fit and ") + (o.compare ? "--compare" : "--sweep") +
                        " exclude each other";
               }},
    OptionRule{[](O o) { return !o.model_path.empty(); },
               "--model and --fit exclude each other: --fit draws the model it finds"},
};

// The files of a run on the tester's line: its log, its trace, its sweep's picture (with a
// model drawn over it) and, for a test, the inventory that keeps it.
constexpr unsigned console_files =
    mode_file::log_and_trace | mode_file::profile | mode_file::plot | mode_file::model;

constexpr std::array<Mode, 11> table{{
    {.name = "list-ports",
     .asked = [](O o) { return o.list_ports; },
     .valves = ValveListUse::never,
     .profile = false,
     .run = list_ports},
    {.name = "stock",
     .asked = [](O o) { return o.stock; },
     .valves = ValveListUse::always,
     // A --fit log named beside the listing is checked as any file the line names.
     .files = mode_file::inventory | mode_file::profile | mode_file::fitted_log,
     .rules = stock_rules,
     .run = list_stock},
    {.name = "list-valves",
     .asked = [](O o) { return o.list_valves; },
     .valves = ValveListUse::always,
     .profile = false,
     .run = list_valves},
    {.name = "calibrate",
     .asked = [](O o) { return o.calibrate; },
     .files = console_files,
     .rules = calibrate_rules,
     .run = run_console},
    {.name = "compare",
     .asked = [](O o) { return o.compare; },
     // The comparison draws no model, but a --model named beside it is checked all the same.
     .files = mode_file::log_operands | mode_file::profile | mode_file::plot | mode_file::model,
     .logs_wanted = [](O) -> std::size_t { return 2; },
     .too_few_logs = "--compare needs two log files: --compare A.csv B.csv",
     .rules = compare_rules,
     .run = compare_logs},
    // A log's picture and its fit take the valve the log names from the list.
    {.name = "fit",
     .asked = fits,
     .valves = ValveListUse::always,
     .files = mode_file::fitted_log | mode_file::profile | mode_file::plot | mode_file::spice,
     .rules = fit_rules,
     .run = fit_log},
    {.name = "plot",
     .asked = [](O o) { return plots(o) && !sweeps(o) && !fits(o); },
     .valves = ValveListUse::always,
     .files = mode_file::log_operands | mode_file::profile | mode_file::plot | mode_file::model,
     .logs_wanted = [](O) -> std::size_t { return 1; },
     .too_few_logs = "--plot without --sweep draws a log: --plot FILE.svg LOG.csv",
     .run = plot_log},
    {.name = "test",
     .asked = [](O o) { return o.test; },
     .files = console_files | mode_file::inventory,
     .rules = test_rules,
     .run = run_console},
    {.name = "match",
     .asked = [](O o) { return o.match; },
     .valves = ValveListUse::always,
     .files = mode_file::log_operands | mode_file::inventory | mode_file::profile,
     .logs_wanted = [](O o) { return o.logs.size(); },
     .rules = match_rules,
     .run = match_logs},
    {.name = "sweep", .asked = sweeps, .files = console_files, .run = run_console},
    {.name = "console",
     .asked = [](O) { return true; },
     .files = console_files,
     .run = run_console},
}};

std::string first_broken(std::span<const OptionRule> rules, O o) {
  for (const OptionRule& rule : rules)
    if (rule.broken(o)) return rule.says ? rule.says(o) : std::string(rule.text);
  return {};
}

}  // namespace

std::span<const Mode> modes() { return table; }

const Mode& asked_mode(O options) {
  for (const Mode& mode : table)
    if (mode.asked(options)) return mode;
  return table.back();
}

std::string mode_refusal(O o) {
  std::string refusal = first_broken(tester_rules, o);
  for (const Mode& mode : table)
    if (refusal.empty() && mode.asked(o)) refusal = first_broken(mode.rules, o);
  if (refusal.empty()) refusal = first_broken(option_rules, o);
  if (!refusal.empty()) return refusal;
  // Log files stand on the command line only for a mode that draws or compares them.
  const Mode& mode = asked_mode(o);
  const std::size_t wanted = mode.logs_wanted ? mode.logs_wanted(o) : 0;
  if (o.logs.size() > wanted) return "unexpected argument " + o.logs[wanted];
  if (o.logs.size() < wanted) return std::string(mode.too_few_logs);
  return {};
}

std::string read_mode_inputs(const Mode& mode, O options, ModeInputs& in) {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A named valve is looked up in the lists whatever the mode (a comparison names it too), so
  // a broken list is said before anything else runs.
  if (mode.valves == ValveListUse::always ||
      (mode.valves == ValveListUse::when_named && !options.valve.empty())) {
    ValveFiles files = load_valve_files(shipped_valve_file(), user_valve_file(config_home, home));
    if (!files.error.empty()) return "the valve list: " + files.error;
    in.valves = std::move(files.valves);
  }
  // Every file the run will read, append to or write, checked before anything is opened: a
  // sweep must not learn at its end that its picture has nowhere to go.
  if (std::string refusal = paths_refusal(named_paths(options)); !refusal.empty()) return refusal;
  // Every mode that reads replies or logs reads them by the tester's profile.
  if (!mode.profile) return {};
  const std::string user_profile = user_config_file(config_home, home, "tester.txt");
  const ProfileReading profile = load_tester_profile(options.profile_path, user_profile);
  if (!profile.error.empty()) return "the tester profile: " + profile.error;
  in.profile = profile.profile;
  std::error_code error;
  in.profile_file = options.profile_path.empty() ? user_profile : options.profile_path;
  if (!options.profile_path.empty())
    in.profile_name = options.profile_path;
  else if (!user_profile.empty() && std::filesystem::exists(user_profile, error))
    in.profile_name = user_profile;
  return {};
}

}  // namespace vosklar
