// vosklar: the operator console of the valve tester.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/mode_runs.hpp"
#include "app/modes.hpp"
#include "app/options.hpp"
#include "base/text_file.hpp"
#include "control/program.hpp"
#include "inventory/address.hpp"

namespace {

using namespace vosklar;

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
  const Mode& mode = asked_mode(options);
  ModeInputs in;
  if (const std::string refusal = read_mode_inputs(mode, options, in); !refusal.empty())
    return fail(refusal);
  return mode.run(options, in);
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
