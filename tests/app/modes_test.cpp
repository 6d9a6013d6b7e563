#include "app/modes.hpp"

#include <gtest/gtest.h>

#include "app/paths.hpp"

namespace vosklar {
namespace {

// The mode a command line asks for is decided once: the mode that runs is the one whose
// arguments were counted and whose files were checked.
TEST(Modes, TheModeAskedForRunsWithItsOwnArgumentsAndFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string_view mode;  // empty: the line is refused with `error`
    std::string paths;      // the files checked, as "--option path" (a log argument bare)
    std::string error;
  };
  const Case cases[] = {
      {{}, "console", "", ""},
      {{"--sweep", "valve", "--plot", "p.svg", "--log", "l.csv", "--trace", "t.txt"},
       "sweep",
       "--log l.csv, --trace t.txt, --plot p.svg",
       ""},
      {{"--test", "--inventory", "i.db", "--log", "l.csv"},
       "test",
       "--log l.csv, --inventory i.db",
       ""},
      {{"--calibrate", "--resistor", "100", "--log", "l.csv"}, "calibrate", "--log l.csv", ""},
      // A fit's picture is the fit's: it takes no log argument, and the fit appends to no log.
      {{"--fit", "f.csv", "--plot", "p.svg", "--log", "l.csv"},
       "fit",
       "--fit f.csv, --plot p.svg",
       ""},
      {{"--fit", "f.csv", "--log", "l.csv", "--spice", "m.cir"},
       "fit",
       "--fit f.csv, --spice m.cir",
       ""},
      {{"--fit", "f.csv", "--plot", "p.svg", "a.csv"}, "", "", "unexpected argument a.csv"},
      {{"--plot", "p.svg", "a.csv", "--log", "l.csv"}, "plot", "a.csv, --plot p.svg", ""},
      // The first mode asked for wins: --test with a log's picture draws the log.
      {{"--test", "--plot", "p.svg", "a.csv"}, "plot", "a.csv, --plot p.svg", ""},
      {{"--compare", "a.csv", "b.csv", "--plot", "p.svg"},
       "compare",
       "a.csv, b.csv, --plot p.svg",
       ""},
      // A file the line names beside a mode that ignores it is still checked: a --model that
      // is not there is said, not passed over.
      {{"--compare", "a.csv", "b.csv", "--plot", "p.svg", "--model", "m.cir"},
       "compare",
       "a.csv, b.csv, --model m.cir, --plot p.svg",
       ""},
      {{"--stock", "--fit", "f.csv"}, "stock", "--fit f.csv", ""},
      {{"--match", "a.csv", "b.csv", "--trace", "t.txt"}, "match", "a.csv, b.csv", ""},
      {{"--stock", "--inventory", "i.db", "--log", "l.csv"}, "stock", "--inventory i.db", ""},
      {{"--list-ports", "--log", "l.csv"}, "list-ports", "", ""},
      // A listing takes no logs, whatever else the line asks for.
      {{"--list-ports", "--compare", "a.csv", "b.csv"}, "", "", "unexpected argument a.csv"},
      {{"--list-valves", "--plot", "p.svg", "a.csv"}, "", "", "unexpected argument a.csv"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "vosklar");
    const ParsedOptions<ConsoleOptions> parsed = parse_console_options(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(parsed.error, c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(asked_mode(parsed.options).name, c.mode);
    std::string paths;
    for (const NamedPath& named : named_paths(parsed.options))
      paths += (paths.empty() ? "" : ", ") +
               (named.option.empty() ? named.path : named.option + " " + named.path);
    EXPECT_EQ(paths, c.paths);
  }
}

}  // namespace
}  // namespace vosklar
