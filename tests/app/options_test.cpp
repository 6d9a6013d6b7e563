#include "app/options.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/key_decoder.hpp"

namespace vosklar {
namespace {

std::vector<std::string> command_line(const char* program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return args;
}

struct ConsoleCase {
  std::vector<std::string> args;
  std::string error;  // empty: the line is good, and `check` holds of the options
  bool (*check)(const ConsoleOptions&) = nullptr;
};

TEST(ConsoleOptions, ReadAsGnuProgramsReadThem) {
  const ConsoleCase cases[] = {
      // No port named: the program takes the first free one the system lists.
      {{},
       "",
       [](const ConsoleOptions& o) { return o.port.empty() && !o.port_given && !o.simulate; }},
      {{"--port", "/dev/ttyUSB0"},
       "",
       [](const ConsoleOptions& o) { return o.port == "/dev/ttyUSB0"; }},
      {{"--port=/dev/pts/7"}, "", [](const ConsoleOptions& o) { return o.port == "/dev/pts/7"; }},
      {{"--po", "/dev/x"},
       "",
       [](const ConsoleOptions& o) { return o.port == "/dev/x" && o.port_given; }},
      {{"--simulate"},
       "",
       [](const ConsoleOptions& o) { return o.simulate == TesterBehaviour::normal; }},
      {{"--sim=no-echo"},
       "",
       [](const ConsoleOptions& o) { return o.simulate == TesterBehaviour::no_echo; }},
      // An optional value comes only after '=': the next word is no value of it.
      {{"--simulate", "--log", "m.csv"},
       "",
       [](const ConsoleOptions& o) { return o.simulate && o.log_path == "m.csv"; }},
      {{"--log=a.csv", "--list-p"},
       "",
       [](const ConsoleOptions& o) { return o.log_path == "a.csv" && o.list_ports; }},
      {{"-h"}, "", [](const ConsoleOptions& o) { return o.help; }},
      {{"--he"}, "", [](const ConsoleOptions& o) { return o.help; }},
      {{"--vers"}, "", [](const ConsoleOptions& o) { return o.version; }},
      // --help ends the reading at once, whatever follows.
      {{"--help", "--bogus"}, "", [](const ConsoleOptions& o) { return o.help; }},
      {{"--", "--port"}, "unexpected argument --port"},
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--bogus=1", "--help"}, "unrecognized option '--bogus=1'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"--port"}, "option '--port' requires an argument"},
      {{"--log"}, "option '--log' requires an argument"},
      {{"--help=now"}, "option '--help' doesn't allow an argument"},
      {{"--l"},
       "option '--l' is ambiguous; possibilities: '--log' '--label' '--load' '--load-ac' "
       "'--life' '--list-ports' '--list-valves'"},
      {{"--port="}, "--port needs a device"},
      {{"--log="}, "--log needs a file"},
      {{"--simulate=noecho"}, "no such simulated tester behaviour: noecho"},
      {{"--port", "/dev/x", "--simulate"}, "--port and --simulate exclude each other"},
      {{"ttyS1"}, "unexpected argument ttyS1"},
      {{"--sim"}, "", [](const ConsoleOptions& o) { return !o.esc_wait_ms; }},
      {{"--esc-wait", "250"}, "", [](const ConsoleOptions& o) { return o.esc_wait_ms == 250; }},
      {{"--esc=0"}, "", [](const ConsoleOptions& o) { return o.esc_wait_ms == 0; }},
      {{"--esc-wait", "soon"}, "--esc-wait takes milliseconds from 0 to 5000, not soon"},
      {{"--esc-wait=5001"}, "--esc-wait takes milliseconds from 0 to 5000, not 5001"},
      // A limit is only for a port that is waited for: it asks for the waiting too.
      {{"--reconnect"},
       "",
       [](const ConsoleOptions& o) { return o.reconnect && !o.reconnect_limit_s; }},
      {{"--reconnect-limit", "30"},
       "",
       [](const ConsoleOptions& o) { return o.reconnect && o.reconnect_limit_s == 30; }},
      {{"--reconnect-limit=0"}, "--reconnect-limit takes whole seconds from 1 to 86400, not 0"},
      {{"--reconnect-limit", "1m"},
       "--reconnect-limit takes whole seconds from 1 to 86400, not 1m"},
      // Start values, read and bounded as the entry reads and bounds a typed one.
      {{"--anode", "250", "--grid=-4.5"},
       "",
       [](const ConsoleOptions& o) {
         return o.start_volts[0] == 250.0f && o.start_volts[2] == -4.5f && !o.start_volts[1];
       }},
      {{"--filament", "&H12"},
       "",
       [](const ConsoleOptions& o) { return o.start_volts[3] == 18.0f; }},
      {{"--anode", "450"}, "--anode 450: out of bounds: the anode setpoint lies from 0 to 400 V"},
      {{"--grid", "1"}, "--grid 1: out of bounds: the grid setpoint lies from -35 to 0 V"},
      {{"--filament", "6,3"},
       "--filament 6,3: Redo from start (the filament setpoint lies from 0 to 18 V)"},
      // The sweep's commands and limits.
      {{"--sweep", "anode=0:400:10"},
       "",
       [](const ConsoleOptions& o) {
         return o.before == std::vector<std::string>{"01"} && o.each == "02" && o.after == "06" &&
                o.warm_up_s == 60;
       }},
      {{"--before="}, "", [](const ConsoleOptions& o) { return o.before.empty(); }},
      {{"--before", "01,03", "--each", "05", "--after=04"},
       "",
       [](const ConsoleOptions& o) {
         return o.before == std::vector<std::string>{"01", "03"} && o.each == "05" &&
                o.after == "04";
       }},
      {{"--before", "01,07"}, "--before: \"07\" is not a command 01 to 06"},
      {{"--each", "2"}, "--each: \"2\" is not a command 01 to 06"},
      {{"--warm-up", "0"}, "", [](const ConsoleOptions& o) { return o.warm_up_s == 0; }},
      {{"--warm-up", "1.5"}, "--warm-up takes whole seconds from 0 to 3600, not 1.5"},
      {{"--max-watts", "0"}, "--max-watts takes a dissipation in watts above 0, not 0"},
      {{"--max-watts", "2.5"}, "", [](const ConsoleOptions& o) { return o.max_watts == 2.5f; }},
      {{"--fit", "a.csv", "--spice", "a.cir", "--plot", "a.svg"},
       "",
       [](const ConsoleOptions& o) {
         return o.fit_log == "a.csv" && o.spice_path == "a.cir" && o.plot_path == "a.svg" &&
                o.logs.empty();
       }},
      {{"--plot", "p.svg", "l.csv", "--load", "47k", "--supply=300", "--model", "m.cir",
        "--load-ac", "8k"},
       "",
       [](const ConsoleOptions& o) {
         return o.load_ohms == 47000.0 && o.supply_volts == 300.0 && o.model_path == "m.cir" &&
                o.load_ac_ohms == 8000.0;
       }},
      {{"--fit", "a.csv", "--sweep", "valve"}, "--fit and --sweep exclude each other"},
      {{"--spice", "a.cir"}, "--spice writes the model --fit finds: --fit LOG --spice FILE"},
      {{"--plot", "p.svg", "l.csv", "--load", "47000"},
       "a load line needs both --load OHMS and --supply V"},
      {{"--load", "1", "--supply", "300"}, "--load draws on a picture: give --plot FILE.svg"},
      {{"--load-ac", "8k"}, "--load-ac draws on a picture: give --plot FILE.svg"},
      {{"--model", "m.cir"}, "--model draws on a picture: give --plot FILE.svg"},
      {{"--fit", "a.csv", "--plot", "a.svg", "--model", "m.cir"},
       "--model and --fit exclude each other: --fit draws the model it finds"},
      {{"--load", "0"}, "--load takes a resistance in ohms above 0, not 0"},
      {{"--supply", "-5"}, "--supply takes a supply voltage above 0, not -5"},
      {{"--simulate", "--noise", "3"},
       "",
       [](const ConsoleOptions& o) { return o.noise_percent == 3.0; }},
      {{"--noise", "3"}, "--noise scatters the readings of the simulated tester: give --simulate"},
      {{"--simulate", "--noise", "2", "--noise-seed", "4294967295"},
       "",
       [](const ConsoleOptions& o) { return o.noise_seed == 4294967295u; }},
      {{"--noise-seed", "3"}, "--noise-seed draws the simulated tester's scatter: give --simulate"},
      {{"--simulate", "--noise-seed", "-1"},
       "--noise-seed takes a whole number from 0 to 4294967295, not -1"},
      {{"--simulate", "--emission", "70"},
       "",
       [](const ConsoleOptions& o) { return o.emission_percent == 70.0; }},
      {{"--simulate", "--emission", "101"}, "--emission takes a percentage from 0 to 100, not 101"},
      {{"--emission", "70"}, "--emission wears the simulated tester's valve: it needs --simulate"},
      {{"--simulate", "--resistor", "10k", "--field-error=-2.5"},
       "",
       [](const ConsoleOptions& o) {
         return o.resistor_ohms == 10'000.0 && o.field_error_percent == -2.5;
       }},
      {{"--resistor", "10k"},
       "--resistor names the resistor --calibrate measures against, or puts one on the simulated "
       "tester's socket: give --calibrate or --simulate"},
      {{"--calibrate", "--resistor", "10k", "--meter", "99.5,300.25"},
       "",
       [](const ConsoleOptions& o) {
         return o.calibrate && o.meter && (*o.meter)[0] == 99.5 && (*o.meter)[1] == 300.25;
       }},
      {{"--calibrate"},
       "--calibrate measures against a known resistor: name it with --resistor OHMS"},
      {{"--meter", "100,300"},
       "--meter gives --calibrate the meter's readings: it needs --calibrate"},
      {{"--calibrate", "--resistor", "10k", "--meter", "300,100"},
       "--meter takes the two readings of the meter in volts, the lower first (as 100.2,300.5), "
       "not 300,100"},
      {{"--calibrate", "--resistor", "10k", "--meter", "100"},
       "--meter takes the two readings of the meter in volts, the lower first (as 100.2,300.5), "
       "not 100"},
      {{"--calibrate", "--resistor", "10k", "--test"},
       "--calibrate runs on its own: not with --test, --match, --stock, --sweep, --compare, "
       "--plot or --fit"},
      {{"--field-error", "3"},
       "--field-error puts the simulated tester's fields off: it needs --simulate"},
      {{"--simulate", "--field-error", "51"},
       "--field-error takes a percentage from -50 to 50, not 51"},
      {{"--simulate", "--resistor", "0"}, "--resistor takes a resistance in ohms above 0, not 0"},
      // The test and the matching of a batch: their levels and their logs.
      {{"--test", "--weak-below", "70", "--bad-below", "50"},
       "",
       [](const ConsoleOptions& o) { return o.test && o.weak_below == 70 && o.bad_below == 50; }},
      {{"--test", "--bad-below", "85"},
       "--bad-below must lie below --weak-below (60 and 80 when not given)"},
      {{"--test", "--sweep", "valve"},
       "--test runs a sweep of its own: not with --sweep, --compare or --match"},
      {{"--match", "--quads", "a.csv", "b.csv", "c.csv", "d.csv"},
       "",
       [](const ConsoleOptions& o) { return o.match && o.quads && o.logs.size() == 4; }},
      {{"--match", "a.csv"}, "--match needs two logs or more: --match LOG..."},
      // By point, as without a value, or by the sweeps' families over a region.
      {{"--match=point", "a.csv", "b.csv"},
       "",
       [](const ConsoleOptions& o) { return o.match && !o.families; }},
      {{"--match=grid:anode=100:250", "a.csv", "b.csv"},
       "",
       [](const ConsoleOptions& o) {
         return o.families == FamilyMeasure::grid && o.region.anode_from == 100.0 &&
                o.region.anode_to == 250.0 && !o.region.grid_from;
       }},
      {{"--match=current", "a.csv", "b.csv"},
       "",
       [](const ConsoleOptions& o) {
         return o.families == FamilyMeasure::current && !o.region.anode_from;
       }},
      {{"--match=volts", "a.csv", "b.csv"},
       "--match matches by point, current or grid (current and grid with :REGION), not volts"},
      {{"--match=point:anode=1:2", "a.csv", "b.csv"},
       "--match matches by point, current or grid (current and grid with :REGION), not "
       "point:anode=1:2"},
      {{"--match=current:anode=9:1", "a.csv", "b.csv"},
       "a region is anode=LO:HI,grid=LO:HI (either alone), not anode=9:1"},
      {{"--match=grid"},
       "--match by current or grid compares the families of sweep logs: name them"},
      {{"--tolerance", "2", "a.csv"}, "--quads and --tolerance group the valves of --match"},
      // Without logs --match matches the inventory's stock; a batch and the stock's listing.
      {{"--match", "--quads", "--inventory", "shop.sqlite"},
       "",
       [](const ConsoleOptions& o) {
         return o.match && o.logs.empty() && o.inventory == "shop.sqlite";
       }},
      {{"--match", "a.csv", "b.csv", "--inventory", "postgresql://u:pw@db/shop"},
       "--match matches the logs named or the inventory's stock, not both"},
      {{"--test", "--batch", "--label", "A1"},
       "",
       [](const ConsoleOptions& o) { return o.test && o.batch && o.label == "A1"; }},
      {{"--batch", "--label", "A1"}, "--batch tests valve after valve: it needs --test"},
      {{"--life"}, "--life measures the valve of --test again at 90 % heater: it needs --test"},
      {{"--test", "--life"}, "", [](const ConsoleOptions& o) { return o.test && o.life; }},
      // A label is a cell of the log: no comma, nor a control in any of its forms.
      {{"--label",
        "A\xC2\x9B"
        "2J"},
       "--label A?2J: a label holds no comma, quote or control character (it is a cell of the "
       "log)"},
      {{"--label", "A\x1B]0;x\x07"},
       "--label A?]0;x?: a label holds no comma, quote or control character (it is a cell of the "
       "log)"},
      {{"--label", "A,1"},
       "--label A,1: a label holds no comma, quote or control character (it is a cell of the log)"},
      {{"--test", "--label", "R\xC3\xB6hre \xC4\x9B"},
       "",
       [](const ConsoleOptions& o) { return o.label == "R\xC3\xB6hre \xC4\x9B"; }},
      {{"--test", "--batch"},
       "--batch names each valve by its label: give the first one's --label"},
      {{"--stock", "--csv", "--verdict", "good", "--valve", "EL84"},
       "",
       [](const ConsoleOptions& o) { return o.stock && o.csv && o.verdict == "good"; }},
      {{"--stock", "--verdict", "fine"}, "--verdict is good, weak, bad, retest or none, not fine"},
      {{"--test", "--readings", "0"}, "--readings takes a whole number from 1 to 50, not 0"},
      {{"--test", "--readings", "51"}, "--readings takes a whole number from 1 to 50, not 51"},
      {{"--test", "--readings", "12"},
       "",
       [](const ConsoleOptions& o) { return o.readings == 12; }},
      {{"--stock", "--verdict", "retest"},
       "",
       [](const ConsoleOptions& o) { return o.verdict == "retest"; }},
      {{"--csv"}, "--csv and --verdict list the inventory's stock: give --stock"},
      {{"--stock", "--test"},
       "--stock lists the inventory: not with --test, --match, --sweep, --compare or --plot"},
      // A bench's name is what the bench is, in its config only.
      {{"--bench", "b2"}, "unrecognized option '--bench'"},
      // Log files on the command line, for a picture or a comparison only.
      {{"--plot", "p.svg", "l.csv"},
       "",
       [](const ConsoleOptions& o) {
         return o.plot_path == "p.svg" && o.logs == std::vector<std::string>{"l.csv"};
       }},
      {{"--compare", "a.csv", "b.csv", "--plot", "ab.svg"},
       "",
       [](const ConsoleOptions& o) {
         return o.compare && o.logs.size() == 2 && o.plot_path == "ab.svg";
       }},
      {{"--plot", "p.svg"}, "--plot without --sweep draws a log: --plot FILE.svg LOG.csv"},
      {{"--compare", "a.csv"}, "--compare needs two log files: --compare A.csv B.csv"},
      {{"--sweep", "anode=0:400:10", "--plot", "p.svg", "l.csv"}, "unexpected argument l.csv"},
      {{"--compare", "a.csv", "b.csv", "--sweep", "anode=0:400:10"},
       "--compare and --sweep exclude each other"},
      {{"--trace", "line.txt", "--sim"},
       "",
       [](const ConsoleOptions& o) { return o.trace_path == "line.txt" && o.simulate; }},
      {{"--trace="}, "--trace needs a file"},
  };
  for (const ConsoleCase& c : cases) {
    std::ostringstream shown;
    for (const std::string& arg : c.args) shown << ' ' << arg;
    const ParsedOptions<ConsoleOptions> parsed =
        parse_console_options(command_line("vosklar", c.args));
    EXPECT_EQ(parsed.error, c.error) << "vosklar" << shown.str();
    if (c.check && parsed.error.empty()) {
      EXPECT_TRUE(c.check(parsed.options)) << "vosklar" << shown.str();
    }
  }
}

TEST(ConsoleOptions, AReadingLeavesNothingBehindForTheNext) {
  EXPECT_EQ(parse_console_options(command_line("vosklar", {"--bogus"})).error,
            "unrecognized option '--bogus'");
  EXPECT_EQ(parse_console_options(command_line("vosklar", {"--port", "/dev/a"})).options.port,
            "/dev/a");
  EXPECT_EQ(parse_console_options({}).error, "");
}

TEST(TesterOptions, BehaviourMeasureTimeAndDevice) {
  ParsedOptions<TesterOptions> parsed = parse_tester_options(
      command_line("vosklar-tester", {"--beh", "flood", "--measure-ms=0", "/dev/ttyS1"}));
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.behaviour, TesterBehaviour::flood);
  EXPECT_EQ(parsed.options.measure_time_us, 0);
  EXPECT_EQ(parsed.options.device, "/dev/ttyS1");

  parsed = parse_tester_options(command_line("vosklar-tester", {"--valve", "ecc83"}));
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.valve->name, "12AX7");

  parsed = parse_tester_options(command_line("vosklar-tester", {}));
  EXPECT_EQ(parsed.options.valve->name, "EL84");
  EXPECT_EQ(parsed.options.measure_time_us, 20'000);
  EXPECT_TRUE(parsed.options.device.empty());
  EXPECT_TRUE(parse_tester_options(command_line("vosklar-tester", {"--version"})).options.version);
  EXPECT_EQ(parsed.options.usb_latency_ms, 0);

  parsed = parse_tester_options(
      command_line("vosklar-tester", {"--usb-latency-ms", "16", "--tr=t.txt"}));
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.usb_latency_ms, 16);
  EXPECT_EQ(parsed.options.trace_path, "t.txt");
  EXPECT_EQ(parse_tester_options(command_line("vosklar-tester", {"--noise", "2.5"}))
                .options.noise_percent,
            2.5);
  EXPECT_EQ(parse_tester_options(command_line("vosklar-tester", {"--noise-seed", "9"}))
                .options.noise_seed,
            9u);

  const TesterOptions bench =
      parse_tester_options(command_line("vosklar-tester", {"--resistor=47k", "--field-error", "3"}))
          .options;
  EXPECT_EQ(bench.bench.resistor_ohms, 47000.0);
  EXPECT_EQ(bench.bench.field_error_percent, 3.0);

  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--field-error", "-60"}, "--field-error takes a percentage from -50 to 50, not -60"},
      {{"--resistor", "10R"}, "--resistor takes a resistance in ohms above 0, not 10R"},
      {{"--measure-ms", "60001"},
       "--measure-ms takes whole milliseconds from 0 to 60000, not 60001"},
      {{"--measure-ms=-1"}, "--measure-ms takes whole milliseconds from 0 to 60000, not -1"},
      {{"--measure-ms", "5ms"}, "--measure-ms takes whole milliseconds from 0 to 60000, not 5ms"},
      {{"--behaviour", "loud"}, "no such behaviour: loud"},
      {{"--usb-latency-ms=256"},
       "--usb-latency-ms takes whole milliseconds from 0 to 255, not 256"},
      {{"--behaviour"}, "option '--behaviour' requires an argument"},
      {{"/dev/a", "/dev/b"}, "only one device"},
      {{"--simulate"}, "unrecognized option '--simulate'"},
      {{"--noise", "51"}, "--noise takes a percentage from 0 to 50, not 51"},
      {{"--noise=-1"}, "--noise takes a percentage from 0 to 50, not -1"},
      {{"--noise", "lots"}, "--noise takes a percentage from 0 to 50, not lots"},
      {{"--noise-seed", "4294967296"},
       "--noise-seed takes a whole number from 0 to 4294967295, not 4294967296"},
  };
  for (const auto& [args, error] : refused)
    EXPECT_EQ(parse_tester_options(command_line("vosklar-tester", args)).error, error) << args[0];
  EXPECT_EQ(parse_tester_options(command_line("vosklar-tester", {"--valve=300B"}))
                .error.rfind("no such valve: 300B (known: EL34, 6L6GC, EL84, ", 0),
            0u);
}

// The help's line of an option: the one that begins with its names and them alone; empty when
// none does (the option shares a line, or has none).
std::string help_line(const std::string& help, const std::string& names) {
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  " + names + " ")) return line;
  return {};
}

TEST(Help, NamesEveryOptionOnItsOwnLineThenKeysAndExitStatuses) {
  for (const std::string& help : {console_help(), tester_help()}) {
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(help.find("--help"), std::string::npos);
    EXPECT_NE(help.find("--version"), std::string::npos);
    EXPECT_NE(help.find("Exit status: 0"), std::string::npos);
  }
  const std::string console = console_help();
  for (const char* part :
       {"--port DEVICE", "--simulate[=NAME]", "--log FILE", "--list-ports",
        "--anode V, --screen V, --grid V, --filament V  setpoints", "--sweep PLAN", "F1-F4",
        "F5-F10 send 01-06, Esc resets the tester", "F11 or Ctrl+Q ends the program", "Esc",
        "--esc-wait MS", "no-echo", "ansi", "130", "128+N"})
    EXPECT_NE(console.find(part), std::string::npos) << part;
  // Each option has a line of its own, but the start values, which share theirs.
  for (const char* names :
       {"--before CODES", "--each CODE", "--after CODE", "--warm-up SECONDS", "--trace FILE",
        "--valve NAME", "--list-valves", "--max-watts W", "--load-ac OHMS", "--plot FILE.svg",
        "--compare", "--reconnect", "--reconnect-limit SECONDS", "-h, --help", "--version"})
    EXPECT_NE(help_line(console, names), "") << names;
  const std::string tester = tester_help();
  for (const char* part :
       {"--behaviour NAME", "--measure-ms MS", "--valve NAME", "drop-cts     * drops CTS"})
    EXPECT_NE(tester.find(part), std::string::npos) << part;
}

std::string shown(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", number);
  return text;
}

// What the help says an option is when not given is what the options start from, and what
// the programs fall back on for an option left out.
TEST(Help, SaysTheDefaultsThatAct) {
  const ConsoleOptions console = parse_console_options({}).options;
  const TesterOptions tester = parse_tester_options({}).options;
  const std::pair<std::string, std::string> said[] = {
      {"--esc-wait MS", shown(KeyDecoder::default_esc_wait) + " ms"},
      {"--noise P", shown(console.noise_percent) + " %"},
      {"--noise-seed N", shown(default_noise_seed)},
      {"--emission P", shown(default_emission_percent) + " %"},
      {"--before CODES", console.before.at(0)},
      {"--each CODE", console.each},
      {"--after CODE", console.after},
      {"--warm-up SECONDS", shown(console.warm_up_s) + " s"},
      {"--readings N", shown(console.readings)},
      {"--weak-below P", shown(console.weak_below) + " %"},
      {"--bad-below P", shown(console.bad_below) + " %"},
      {"--tolerance P", shown(default_tolerance_percent) + " %"},
  };
  for (const auto& [names, value] : said)
    EXPECT_TRUE(help_line(console_help(), names).ends_with("(default " + value + ")"))
        << names << ": " << help_line(console_help(), names);
  const std::pair<std::string, std::string> tester_said[] = {
      {"--behaviour NAME", std::string(behaviour_info(tester.behaviour).name)},
      {"--measure-ms MS", shown(static_cast<double>(tester.measure_time_us) / 1000) + " ms"},
      {"--valve NAME", std::string(tester.valve->name)},
      {"--noise P", shown(tester.noise_percent) + " %"},
      {"--noise-seed N", shown(tester.noise_seed)},
      {"--emission P", shown(tester.emission_percent) + " %"},
      {"--usb-latency-ms MS", shown(tester.usb_latency_ms) + " ms"},
  };
  for (const auto& [names, value] : tester_said)
    EXPECT_TRUE(help_line(tester_help(), names).ends_with("(default " + value + ")"))
        << names << ": " << help_line(tester_help(), names);
}

struct ConfigCase {
  std::string text;  // the config file, named "bench"
  std::vector<std::string> args;
  std::string error;  // how the file's or the command line's error begins; empty: all is good
  bool (*check)(const ConsoleOptions&) = nullptr;
};

TEST(ConfigFile, ABenchsDefaultsUnderTheCommandLine) {
  using namespace std::string_literals;
  const ConfigCase cases[] = {
      // Blanks around either side, comments on their own or after a blank, a Windows line end;
      // a '=' or a '#' inside a value belongs to it.
      {"# the bench by the window\n\nport = /dev/ttyUSB0\n  esc-wait=250   # over ssh\n"
       "log = runs/a=b#2.csv\r\n",
       {},
       "",
       [](const ConsoleOptions& o) {
         return o.port == "/dev/ttyUSB0" && o.port_given && o.esc_wait_ms == 250 &&
                o.log_path == "runs/a=b#2.csv";
       }},
      // The command line wins, also when it empties a list; a later line wins over an earlier.
      {"port = /dev/ttyUSB0\nesc-wait = 250\nbefore = 01,03\nwarm-up = 10\nwarm-up = 20\n",
       {"--port=/dev/ttyS1", "--esc=0", "--before="},
       "",
       [](const ConsoleOptions& o) {
         return o.port == "/dev/ttyS1" && o.esc_wait_ms == 0 && o.before.empty() &&
                o.warm_up_s == 20;
       }},
      // A bench's port does not exclude a simulation asked for on the command line.
      {"port = /dev/ttyUSB0\n",
       {"--simulate"},
       "",
       [](const ConsoleOptions& o) { return o.simulate.has_value(); }},
      {"each = 05\nafter = 04\ntrace = line.txt\n",
       {"--sweep", "anode=0:10:5"},
       "",
       [](const ConsoleOptions& o) {
         return o.each == "05" && o.after == "04" && o.trace_path == "line.txt" &&
                o.before == std::vector<std::string>{"01"};
       }},
      {"", {"--log", "a.csv"}, "", [](const ConsoleOptions& o) { return o.log_path == "a.csv"; }},
      {"inventory = postgresql://bench@db.local/shop\nbench = by the window\n",
       {"--test"},
       "",
       [](const ConsoleOptions& o) {
         return o.inventory == "postgresql://bench@db.local/shop" && o.bench == "by the window";
       }},
      // Bad lines, named by file and line; every value is read as the command line reads it.
      {"port = /dev/ttyUSB0\nesc-wait = soon\n",
       {},
       "bench:2: --esc-wait takes milliseconds from 0 to 5000, not soon"},
      {"\n\nport /dev/ttyUSB0\n",
       {},
       "bench:3: \"port /dev/ttyUSB0\" is not a setting (name = value)"},
      {"prot = /dev/ttyUSB0\n",
       {},
       "bench:1: no setting \"prot\" (a bench's settings: port, esc-wait, reconnect, "
       "reconnect-limit"},
      // A bench whose tester needs no 5 ms after each character says so, in its config only.
      {"char-pause = 1\n", {}, "", [](const ConsoleOptions& o) { return o.char_pause_ms == 1; }},
      {"", {}, "", [](const ConsoleOptions& o) { return !o.char_pause_ms; }},
      {"char-pause = 1001\n",
       {},
       "bench:1: char-pause takes milliseconds from 0 to 1000, not 1001"},
      {"", {"--char-pause", "1"}, "unrecognized option '--char-pause'"},
      // A bench whose adapter gets knocked out waits for it by default.
      {"reconnect = yes\n", {}, "", [](const ConsoleOptions& o) { return o.reconnect; }},
      {"reconnect = no\n", {}, "", [](const ConsoleOptions& o) { return !o.reconnect; }},
      {"reconnect = 1\n", {}, "bench:1: reconnect is yes or no, not 1"},
      {"po = /dev/ttyUSB0\n", {}, "bench:1: no setting \"po\""},
      {"simulate = normal\n", {}, "bench:1: --simulate is given on the command line only"},
      {"log =\n", {}, "bench:1: --log needs a file"},
      {"before = 01,07\n", {}, "bench:1: --before: \"07\" is not a command 01 to 06"},
      // A value the system would cut short at its NUL.
      {"port = /dev/ttyUSB0\nlog = a.csv\0/etc/passwd\n"s,
       {},
       "bench:2: a NUL byte in the setting; a setting is text"},
      // A bad command line is its own error, over a good file.
      {"warm-up = 5\n", {"--bogus"}, "unrecognized option '--bogus'"},
  };
  for (const ConfigCase& c : cases) {
    const ConfigReading reading = read_console_config(c.text, "bench");
    const ParsedOptions<ConsoleOptions> parsed =
        parse_console_options(command_line("vosklar", c.args), reading.settings);
    const std::string error = reading.error.empty() ? parsed.error : reading.error;
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.text;
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.text;
    }
    if (c.check && error.empty()) {
      EXPECT_TRUE(c.check(parsed.options)) << c.text;
    }
  }
}

TEST(ConfigFile, AMissingFileIsNoSettingAndAnUnreadableOneAnError) {
  const std::string dir = ::testing::TempDir() + "vosklar-config-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(load_console_config(dir + "/none").settings.empty());
  EXPECT_EQ(load_console_config(dir + "/none").error, "");
  // A folder where the file should be cannot be read as one.
  EXPECT_EQ(load_console_config(dir).error, dir + ": a directory, not a regular file");
  std::ofstream(dir + "/config") << "port = /dev/ttyUSB3\n";
  EXPECT_EQ(load_console_config(dir + "/config").settings.at(0).value, "/dev/ttyUSB3");
  std::filesystem::remove_all(dir);
}

TEST(UsageError, OneLineAndWhereToLearnMore) {
  EXPECT_EQ(usage_error_text("vosklar", "unrecognized option '--bogus'"),
            "vosklar: unrecognized option '--bogus'\n"
            "Try 'vosklar --help' for more information.\n");
  // An argument's control bytes are shown, not sent to the terminal.
  EXPECT_EQ(usage_error_text("vosklar", "unrecognized option '--a\x1b[2Jb'"),
            "vosklar: unrecognized option '--a?[2Jb'\n"
            "Try 'vosklar --help' for more information.\n");
  // The project's version, as the build wrote it: three numbers.
  EXPECT_TRUE(std::regex_match(version_text("vosklar-tester"),
                               std::regex("vosklar-tester [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version_text("vosklar-tester");
}

}  // namespace
}  // namespace vosklar
