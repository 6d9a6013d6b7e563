// The modes that answer on the standard output and end: the inventory's stock and its matching,
// the lists, and what is drawn, compared, fitted and matched from logs already written.
#include "app/mode_runs.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/batch.hpp"
#include "analysis/matching.hpp"
#include "app/sweep_setup.hpp"
#include "control/program.hpp"
#include "inventory/address.hpp"
#include "platform/cp437.hpp"
#include "platform/port_list.hpp"
#include "plot/fit_files.hpp"
#include "plot/plot_files.hpp"

namespace vosklar {

int fail(const std::string& what) {
  say_error("vosklar", what);
  return exit_status::usage;
}

std::string local_inventory_file() {
  return default_inventory_file(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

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

namespace {

// The valve list's name of --valve when it has the valve (ECC83 is stored as 12AX7), else the
// name as given, for an inventory that holds types the list does not.
std::string valve_type(const ConsoleOptions& options, const ModeInputs& in) {
  if (options.valve.empty()) return {};
  const ValvePreset* preset = find_valve(in.valves, options.valve);
  return preset ? preset->name : options.valve;
}

}  // namespace

// vosklar --stock [--valve V] [--verdict V] [--csv]: each valve of the inventory by its latest
// test.
int list_stock(const ConsoleOptions& options, const ModeInputs& in) {
  const InventoryOpening opened = inventory_of(options);
  if (!opened.inventory) return fail(opened.error);
  const StockReading reading = opened.inventory->tests(valve_type(options, in));
  if (!reading.error.empty()) return fail(reading.error);
  const std::vector<StoredTest> stock = stock_of(reading.tests, options.verdict);
  return print_out("vosklar", options.csv ? format_stock_csv(stock) : format_stock_table(stock))
             ? exit_status::normal
             : output_refused;
}

namespace {

// vosklar --match [--valve V]: the valves of the inventory matched within each type, each by
// its latest test and named by its label; a bad valve is matched with none.
int match_stock(const ConsoleOptions& options, const ModeInputs& in) {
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

}  // namespace

int list_ports(const ConsoleOptions&, const ModeInputs&) {
  return print_out("vosklar", format_port_list(list_serial_ports())) ? exit_status::normal
                                                                     : output_refused;
}

int list_valves(const ConsoleOptions&, const ModeInputs& in) {
  const std::string others = format_other_valve_names(in.valves, cp437_glyph_utf8);
  return print_out("vosklar", format_valve_list(in.valves, cp437_glyph_utf8) +
                                  (others.empty() ? "" : "\n" + others))
             ? exit_status::normal
             : output_refused;
}

// Pictures and comparisons of logs already written need no tester.
int compare_logs(const ConsoleOptions& options, const ModeInputs& in) {
  const CompareFiles compared = compare_log_files(options.logs[0], options.logs[1],
                                                  options.plot_path, options.valve, in.profile);
  if (!print_out("vosklar", compared.text)) return output_refused;
  return compared.error.empty() ? exit_status::normal : fail(compared.error);
}

namespace {

// The valve list's line for the valve --valve names, else for the one the log names.
const ValvePreset* valve_of_log(const ConsoleOptions& options, const ModeInputs& in,
                                const std::string& log) {
  const std::string name = options.valve.empty() ? logged_valve(log, in.profile) : options.valve;
  return name.empty() ? nullptr : find_valve(in.valves, name);
}

}  // namespace

// The designer's picture of a log: the dissipation limit, the operating point, a load line and
// a model's curves, as the command line asks, for the valve it names or else the log's.
int plot_log(const ConsoleOptions& options, const ModeInputs& in) {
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
int fit_log(const ConsoleOptions& options, const ModeInputs& in) {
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
int match_logs(const ConsoleOptions& options, const ModeInputs& in) {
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

}  // namespace vosklar
