#pragma once
#include <span>
#include <string>
#include <string_view>

#include "app/options.hpp"
#include "plan/valve_list.hpp"
#include "profile/tester_profile.hpp"

namespace vosklar {

// What the command line's modes read before they run: the valve files (the shipped list and
// the user's own) and the tester's profile, each read once.
struct ModeInputs {
  ValveList valves;
  TesterProfile profile = default_tester_profile();
  std::string profile_name = "built-in";  // the profile's file, for the tests the inventory keeps
  std::string profile_file;  // the file of the profile in use, or where the user's own would be
};

// When a mode reads the valve list: never, only to look up the --valve named (a comparison
// names one too), or always (it shows the list, or takes a log's valve from it).
enum class ValveListUse { never, when_named, always };

// The files of the command line a mode touches, each as its option names it (paths.hpp says
// how each is checked).
namespace mode_file {
inline constexpr unsigned log_operands = 1u << 0;   // the logs named as arguments, read
inline constexpr unsigned log_and_trace = 1u << 1;  // --log and --trace, appended to
inline constexpr unsigned inventory = 1u << 2;      // --inventory's file, written a test at a time
inline constexpr unsigned fitted_log = 1u << 3;     // --fit's log, read
inline constexpr unsigned model = 1u << 4;          // --model, read
inline constexpr unsigned profile = 1u << 5;        // --tester-profile, read
inline constexpr unsigned plot = 1u << 6;           // --plot, written whole
inline constexpr unsigned spice = 1u << 7;          // --spice, written whole
}  // namespace mode_file

// A rule between options: broken by a command line, and what the operator is told then. The
// text is `says` when it has one (a text made of what the line holds), else `text`.
struct OptionRule {
  bool (*broken)(const ConsoleOptions&);
  std::string_view text;
  std::string (*says)(const ConsoleOptions&) = nullptr;
};

// One thing the program does, from the command line that asks for it to the run that does it.
struct Mode {
  std::string_view name;
  bool (*asked)(const ConsoleOptions&);
  ValveListUse valves = ValveListUse::when_named;
  bool profile = true;  // reads logs or replies by the tester's profile
  unsigned files = 0;   // mode_file bits
  // How many log files stand on the command line as its arguments; none when not given.
  std::size_t (*logs_wanted)(const ConsoleOptions&) = nullptr;
  std::string_view too_few_logs = {};  // what the operator is told when fewer stand there
  // What the mode excludes or needs, checked whenever it is asked for, the first broken said.
  std::span<const OptionRule> rules = {};
  int (*run)(const ConsoleOptions&, const ModeInputs&);
};

// Every mode, in the order they are tried: the first one a command line asks for runs. The
// last, the console by hand, is asked for by every line.
std::span<const Mode> modes();
const Mode& asked_mode(const ConsoleOptions& options);

// What is wrong with a command line read, its options each good on its own: the first broken
// rule between options (those of no mode, then those of each mode asked for), then arguments
// the mode that runs does not take, or too few. Empty when the line will do.
std::string mode_refusal(const ConsoleOptions& options);

// The valve list and the tester profile the mode reads, into `in`; why not, for the operator.
std::string read_mode_inputs(const Mode& mode, const ConsoleOptions& options, ModeInputs& in);

}  // namespace vosklar
