// The files around a run: every path the command line names held to one set of rules before
// anything is opened or sent, pictures that are whole or not there, traces that say what a
// full disk took from them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace vosklar::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct FilesRun : ::testing::Test {
  std::string dir = (fs::temp_directory_path() /
                     ("vosklar-files-e2e-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                        .string();
  std::string out = dir + "/out";  // the runs' standard output and error
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(out);
  }
  void TearDown() override { fs::remove_all(dir); }
};

// Every path refused the same way whatever option named it, before the terminal, the port or
// any file is touched: what is not a regular file (a FIFO would hang the run, a device never
// end or swallow the lines), an input too large to be a log, a picture with nowhere to go, and
// one file named twice where one would destroy the other.
struct RefusedPath {
  RefusedPath(const char* name_, std::vector<std::string> args_, std::string said_,
              bool tester_ = false, std::string environment_ = {})
      : name(name_), args(std::move(args_)), said(std::move(said_)), tester(tester_),
        environment(std::move(environment_)) {}
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's folder; tester: the tester's
  std::string said;               // the line on standard error, "@" for the folder
  bool tester = false;
  std::string environment;
};

void PrintTo(const RefusedPath& c, std::ostream* os) { *os << c.name; }

std::string placed(std::string text, const std::string& dir) {
  for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1))
    text.replace(at, 1, dir);
  return text;
}

class RefusedPaths : public FilesRun, public ::testing::WithParamInterface<RefusedPath> {};

const std::vector<std::string> sweep{"--simulate", "--sweep", "anode=100:200:100", "--warm-up",
                                     "0"};

std::vector<std::string> with_sweep(std::vector<std::string> args) {
  args.insert(args.begin(), sweep.begin(), sweep.end());
  return args;
}

// A log of a sweep of the simulated tester, as a run without a terminal writes it.
void sweep_into(const std::string& log, const std::string& out,
                const std::string& plan = "anode=100:200:100") {
  const Headless swept = run_headless(
      {"--simulate", "--sweep", plan, "--warm-up", "0", "--max-watts", "100", "--log", log}, out,
      {}, 60s);
  ASSERT_EQ(swept.status, 0) << swept.err;
}

TEST_P(RefusedPaths, EndWithStatus2AndTheReasonBeforeAnythingIsTouched) {
  const RefusedPath& c = GetParam();
  const std::string kept = "time,command\nthe log as it was\n";
  std::ofstream(dir + "/run.csv") << kept;
  ::mkfifo((dir + "/fifo").c_str(), 0600);
  fs::create_directories(dir + "/folder");
  fs::create_directories(dir + "/config/vosklar/valves.txt");  // a folder named like the file
  fs::create_symlink(dir + "/run.csv", dir + "/link.csv");
  // A log of another sweep, named nowhere else in the run.
  std::ofstream(dir + "/other.csv")
      << "time,command,anode_v,screen_v,grid_v,filament_v,anode1_raw,cathode1x_raw,"
         "cathode5x_raw\n2026-12-31T09:00:00.000+00:00,05,200,154,-4.5,6.3,512,400,2000\n";
  // 300 MB that take no room: the size alone refuses it.
  { std::ofstream(dir + "/huge.csv") << "x"; }
  fs::resize_file(dir + "/huge.csv", std::uintmax_t{300} * 1024 * 1024);
  const std::vector<std::string> before = names_in(dir);

  std::vector<std::string> argv{c.tester ? tester_binary() : vosklar_binary()};
  for (const std::string& arg : c.args) argv.push_back(placed(arg, dir));
  std::vector<std::string> environment;
  if (!c.environment.empty()) environment.push_back(placed(c.environment, dir));
  const Headless run = run_program_headless(argv, out, environment, 10s);

  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, placed(c.said, dir) + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(contents(dir + "/run.csv"), kept);
  EXPECT_EQ(names_in(dir), before) << "a file was made or left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedPaths,
    ::testing::Values(
        RefusedPath{"LogIsAFifo",
                    {"--simulate", "--log", "@/fifo"},
                    "vosklar: --log @/fifo: a FIFO, not a regular file"},
        RefusedPath{"LogIsADirectory",
                    {"--simulate", "--log", "@/folder"},
                    "vosklar: --log @/folder: a directory, not a regular file"},
        RefusedPath{"TraceIsADevice",
                    {"--simulate", "--trace", "/dev/full"},
                    "vosklar: --trace /dev/full: a device, not a regular file"},
        RefusedPath{"TraceIsAFifo",
                    {"--simulate", "--trace", "@/fifo"},
                    "vosklar: --trace @/fifo: a FIFO, not a regular file"},
        RefusedPath{
            "TesterTraceIsADevice",
            {"--trace", "/dev/full"},
            "vosklar-tester: cannot open the trace: /dev/full: a device, not a regular file",
            true},
        RefusedPath{"PlotIsADirectory", with_sweep({"--plot", "@/folder"}),
                    "vosklar: --plot @/folder: a directory, not a regular file"},
        RefusedPath{"PlotIsADevice",
                    {"--plot", "/dev/null", "@/run.csv"},
                    "vosklar: --plot /dev/null: a device, not a regular file"},
        RefusedPath{"PlotInAFolderThatIsNotThere", with_sweep({"--plot", "@/none/sweep.svg"}),
                    "vosklar: --plot @/none/sweep.svg: No such file or directory"},
        RefusedPath{"LogToDrawIsAFifo",
                    {"--plot", "@/a.svg", "@/fifo"},
                    "vosklar: @/fifo: a FIFO, not a regular file"},
        RefusedPath{"LogToDrawIsADevice",
                    {"--plot", "@/a.svg", "/dev/zero"},
                    "vosklar: /dev/zero: a device, not a regular file"},
        RefusedPath{"LogToCompareIsADirectory",
                    {"--compare", "@/run.csv", "@/folder"},
                    "vosklar: @/folder: a directory, not a regular file"},
        // A name's control bytes would act on the terminal the message is read on.
        RefusedPath{"ANameWithAnEscapeIsQuotedAsText",
                    {"--plot", "@/a.svg", "@/e\x1b[2J.csv"},
                    "vosklar: @/e?[2J.csv: No such file or directory"},
        RefusedPath{"TesterTraceNameWithATitleSequence",
                    {"--trace", "@/none\x1b]0;x\x07/t.txt"},
                    "vosklar-tester: cannot open the trace: @/none?]0;x?/t.txt: No such file or "
                    "directory",
                    true},
        RefusedPath{
            "LogToDrawIsTooLarge",
            {"--plot", "@/a.svg", "@/huge.csv"},
            "vosklar: @/huge.csv: larger than the 256 MB a file read by this program may be"},
        RefusedPath{"ValveFileIsADirectory",
                    {"--list-valves"},
                    "vosklar: the valve list: @/config/vosklar/valves.txt: a directory, not a "
                    "regular file",
                    false,
                    "XDG_CONFIG_HOME=@/config"},
        RefusedPath{"PlotOverTheLogItsSweepWrites",
                    with_sweep({"--log", "@/run.csv", "--plot", "@/run.csv"}),
                    "vosklar: --plot @/run.csv is the same file as --log @/run.csv; name another "
                    "file for --plot"},
        RefusedPath{"PlotOverTheLogThroughALink",
                    with_sweep({"--log", "@/run.csv", "--plot", "@/link.csv"}),
                    "vosklar: --plot @/link.csv is the same file as --log @/run.csv; name another "
                    "file for --plot"},
        RefusedPath{"PlotOverTheLogItDraws",
                    {"--plot", "@/run.csv", "@/run.csv"},
                    "vosklar: --plot @/run.csv is the same file as @/run.csv; name another file "
                    "for --plot"},
        RefusedPath{"PlotOverALogItCompares",
                    {"--compare", "@/run.csv", "@/folder/../run.csv", "--plot", "@/link.csv"},
                    "vosklar: --plot @/link.csv is the same file as @/run.csv; name another file "
                    "for --plot"},
        RefusedPath{"ModelThatIsAFifo",
                    {"--plot", "@/a.svg", "@/run.csv", "--model", "@/fifo"},
                    "vosklar: --model @/fifo: a FIFO, not a regular file"},
        RefusedPath{"SpiceOverTheLogItFits",
                    {"--fit", "@/run.csv", "--spice", "@/link.csv"},
                    "vosklar: --spice @/link.csv is the same file as --fit @/run.csv; name "
                    "another file for --spice"},
        // An output replaces only a file of its own kind.
        RefusedPath{"PlotOverAnotherLog",
                    {"--plot", "@/other.csv", "@/run.csv"},
                    "vosklar: --plot @/other.csv: a vosklar log, not an SVG picture; name a new "
                    "file, or a picture to replace"},
        RefusedPath{"SweepsPlotOverAnotherLog", with_sweep({"--plot", "@/other.csv"}),
                    "vosklar: --plot @/other.csv: a vosklar log, not an SVG picture; name a new "
                    "file, or a picture to replace"},
        RefusedPath{"SpiceOverAnotherLog",
                    {"--fit", "@/run.csv", "--spice", "@/other.csv"},
                    "vosklar: --spice @/other.csv: a vosklar log, not a SPICE model; name a new "
                    "file, or a model to replace"},
        RefusedPath{"TraceIntoTheLog",
                    {"--simulate", "--log", "@/run.csv", "--trace", "@/./run.csv"},
                    "vosklar: --trace @/./run.csv is the same file as --log @/run.csv; name "
                    "another file for --trace"},
        RefusedPath{"TraceAndLogOneNewFile",
                    {"--simulate", "--log", "@/new.csv", "--trace", "@/folder/../new.csv"},
                    "vosklar: --trace @/folder/../new.csv is the same file as --log @/new.csv; "
                    "name another file for --trace"}),
    [](const auto& test) { return std::string(test.param.name); });

// A disk of `kib` KiB of its own (a tmpfs in a mount namespace of the run's own), mounted on
// `disk`: `prepare` runs there first, then the program; afterwards the disk's files are copied
// to `copy_to`, since the disk goes with the namespace. Status 77: no such disk can be made
// here.
Headless run_on_small_disk(int kib, const std::string& disk, const std::string& prepare,
                           const std::vector<std::string>& program, const std::string& copy_to,
                           const std::string& out) {
  std::vector<std::string> argv{"/usr/bin/unshare",
                                "--user",
                                "--map-root-user",
                                "--mount",
                                "/bin/sh",
                                "-c",
                                "mount -t tmpfs -o size=" + std::to_string(kib) +
                                    "k vosklar-drill \"$0\" || exit 77\n"
                                    "cd \"$0\" && { " +
                                    prepare +
                                    "; } && cd / || exit 1\n"
                                    "\"$@\"; status=$?\n"
                                    "cp -a \"$0/.\" \"" +
                                    copy_to +
                                    "/\"\n"
                                    "exit $status",
                                disk};
  argv.insert(argv.end(), program.begin(), program.end());
  fs::create_directories(disk);
  fs::create_directories(copy_to);
  return run_program_headless(argv, out, {}, 60s);
}

// A full disk while the picture is written leaves the picture drawn before, whole, and no
// part of the new one beside it; the run says why and is no success.
TEST_F(FilesRun, PictureOnAFullDiskLeavesTheOldOneWhole) {
  const std::string log = dir + "/sweep.csv";
  ASSERT_NO_FATAL_FAILURE(sweep_into(log, out));

  const std::string disk = dir + "/disk";
  const std::string after = dir + "/after";
  const Headless run = run_on_small_disk(
      64, disk,
      "printf '<svg>the picture before</svg>' > plot.svg && { cat /dev/zero > fill 2>/dev/null; "
      "true; }",
      {vosklar_binary(), "--plot", disk + "/plot.svg", log}, after, out);
  if (run.status == 77) GTEST_SKIP() << "no tmpfs of the test's own here: " << run.err;
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vosklar: " + disk + "/plot.svg: No space left on device\n");
  EXPECT_EQ(contents(after + "/plot.svg"), "<svg>the picture before</svg>");
  EXPECT_EQ(names_in(after), (std::vector<std::string>{"fill", "plot.svg"}));

  // With room, the same picture replaces it whole.
  const Headless roomy =
      run_on_small_disk(64, disk, "printf '<svg>the picture before</svg>' > plot.svg",
                        {vosklar_binary(), "--plot", disk + "/plot.svg", log}, after, out);
  EXPECT_EQ(roomy.status, 0) << roomy.err;
  const std::string svg = contents(after + "/plot.svg");
  EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 100);
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
}

// A sweep whose picture finds the disk full when it ends: the sweep and its all-off as ever, the
// picture's loss said last, and the status of a file that could not be written.
TEST_F(FilesRun, ASweepsPictureOnAFullDiskEndsWith2) {
  const std::string disk = dir + "/disk";
  const std::string after = dir + "/after";
  const std::vector<std::string> program{
      vosklar_binary(), "--simulate", "--sweep", "anode=100:200:100",
      "--warm-up",      "0",          "--plot",  disk + "/plot.svg"};
  const Headless run =
      run_on_small_disk(64, disk, "cat /dev/zero > fill 2>/dev/null; true", program, after, out);
  if (run.status == 77) GTEST_SKIP() << "no tmpfs of the test's own here: " << run.err;
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(
      run.err.find("sweep done: 2 points; no plot: " + disk + "/plot.svg: No space left on device"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(names_in(after), (std::vector<std::string>{"fill"}));
}

// A trace on a disk that fills up during a sweep: every line that went in stands whole on a
// line of its own, the first loss is said at once (on standard error without a terminal, as
// the progress is), the sweep still runs to its end, and the end counts the lost lines and is
// not a success.
TEST_F(FilesRun, TraceOnAFullDiskSaysWhatItLostAndEndsWith3) {
  const std::string disk = dir + "/disk";
  const std::string after = dir + "/after";
  // A disk of one page, 4096 bytes: the trace of three points is about twice that.
  const std::vector<std::string> program{
      vosklar_binary(), "--simulate", "--sweep", "anode=100:300:100", "--warm-up", "0",
      "--max-watts",    "100",        "--trace", disk + "/trace.txt"};
  const Headless run = run_on_small_disk(4, disk, "true", program, after, out);
  if (run.status == 77) GTEST_SKIP() << "no tmpfs of the test's own here: " << run.err;
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_NE(run.err.find("sweep done: 3 points"), std::string::npos) << run.err;
  const std::regex at_once("\n1 line could not be written to the trace " + disk +
                           "/trace.txt: No space left on device\n");
  EXPECT_TRUE(std::regex_search(run.err, at_once)) << run.err;
  const std::regex counted("\nvosklar: [0-9]+ lines could not be written to the trace " + disk +
                           "/trace.txt: No space left on device\n$");
  EXPECT_TRUE(std::regex_search(run.err, counted)) << run.err;

  const std::string trace = contents(after + "/trace.txt");
  // The line the disk cut short is taken out again: every line there is whole.
  EXPECT_LE(trace.size(), 4096u);
  EXPECT_GT(trace.size(), 4096u - 100);
  ASSERT_EQ(trace.back(), '\n');
  std::istringstream lines(trace);
  const std::regex whole("[0-9]+\\.[0-9]{6} [a-z]+ .*");
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << "line " << count << ": " << line;
  }
  EXPECT_GT(count, 50);
}

std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

std::string joined(const std::vector<std::string>& cells) {
  std::string line;
  for (const std::string& cell : cells) line += (line.empty() ? "" : ",") + cell;
  return line;
}

// The log with the cell of `column` in the record of point `point` made `value`.
std::string with_cell(const std::string& log, const std::string& column, const std::string& point,
                      const std::string& value) {
  std::istringstream in(log);
  std::string header;
  std::getline(in, header);
  const std::vector<std::string> names = cells_of(header);
  const auto at = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  std::string text = header + "\n";
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells = cells_of(line);
    if (cells.size() == names.size() && cells[at("point")] == point) cells[at(column)] = value;
    text += joined(cells) + "\n";
  }
  return text;
}

// Numbers no conversion holds, and values left out, are refused with the reason, never read as
// something else (a sweep of one point, 0 V, NaN in a picture).
TEST_F(FilesRun, NumbersAtTheEdgesAreRefusedWithTheirReason) {
  ASSERT_NO_FATAL_FAILURE(sweep_into(dir + "/s.csv", out));
  const std::string log = contents(dir + "/s.csv");
  std::ofstream(dir + "/huge.csv") << with_cell(log, "anode1_shown", "1", "1e308");
  std::ofstream(dir + "/far.csv") << with_cell(log, "point", "2", "1e30");
  std::ofstream(dir + "/code.csv") << with_cell(log, "grid_code", "1", "1e20");
  std::ofstream(dir + "/wide.csv") << with_cell(log, "anode1_raw", "1", "40000");
  // A cell in milliamperes that its raw fields of a few mA could never make.
  std::ofstream(dir + "/contra.csv") << with_cell(log, "anode_ma", "2", "99999");
  ASSERT_NE(contents(dir + "/huge.csv"), log);

  struct Case {
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {{"--simulate", "--sweep", "anode=0:400:1e-17"},
       "vosklar: --sweep anode=0:400:1e-17: anode: a step of 1e-17 V is finer than the anode "
       "converter's step of 0.390625 V\n"},
      {{"--simulate", "--sweep", "anode=0::100"},
       "vosklar: --sweep anode=0::100: anode to : no value given (the anode setpoint lies from 0 "
       "to 400 V)\n"},
      {{"--simulate", "--sweep", "grid=-4:0:"},
       "vosklar: --sweep grid=-4:0:: grid: no step given\n"},
      {{"--simulate", "--anode="},
       "vosklar: --anode : no value given (the anode setpoint lies from 0 to 400 V)\n"},
      {{"--plot", dir + "/x.svg", dir + "/huge.csv"},
       "\"1e308\" is not a number from -12800 to 12800\n"},
      {{"--plot", dir + "/x.svg", dir + "/far.csv"},
       ": point \"1e30\" is not a whole number from 1 to 999999\n"},
      {{"--plot", dir + "/x.svg", dir + "/code.csv"},
       ": grid \"1e20\" is not a whole number from 0 to 65535\n"},
      {{"--plot", dir + "/x.svg", dir + "/wide.csv"},
       "\"40000\" is not a whole number from -32768 to 32767\n"},
      {{"--fit", dir + "/contra.csv", "--plot", dir + "/x.svg"},
       "contra.csv:4: anode_ma \"99999\" is more than the fields it comes from hold under the "
       "built-in profile (1600 mA at most)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Headless run = run_headless(c.args, out, {}, 10s);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir + "/x.svg"));
}

// What the answer on the standard output quotes (a file's name, a log's cells) acts on no
// terminal: its controls, C1 ones in UTF-8 among them, show as '?'.
TEST_F(FilesRun, AnAnswerShowsTheControlsOfWhatItQuotes) {
  const std::string a = dir + "/a.csv";
  const std::string b = dir +
                        "/b\x1b]0;title\x07\xc2\x9b"
                        "2J.csv";
  ASSERT_NO_FATAL_FAILURE(sweep_into(a, out));
  fs::copy_file(a, b);
  const Headless run = run_headless({"--compare", a, b}, out, {}, 10s);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" and " + dir + "/b?]0;title??2J.csv"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find_first_of("\x1b\x07\x9b"), std::string::npos) << run.out;

  // A sweep's progress lines on the standard error quote its picture's name the same way.
  const std::string picture = dir + "/p\x1b]0;title\x07\xc2\x9b.svg";
  const Headless swept = run_headless(
      {"--simulate", "--sweep", "anode=100:200:100", "--warm-up", "0", "--plot", picture}, out, {},
      60s);
  EXPECT_EQ(swept.status, 0) << swept.err;
  EXPECT_NE(swept.err.find("plot in " + dir + "/p?]0;title??.svg"), std::string::npos) << swept.err;
  EXPECT_EQ(swept.err.find_first_of("\x1b\x07\x9b"), std::string::npos) << swept.err;
}

// Two logs of different grids share no point: the comparison says so and is no success, and
// draws no picture of nothing compared.
TEST_F(FilesRun, ACompareWithNoPointPairedFails) {
  const std::string a = dir + "/anode=100:200:100.csv";
  const std::string b = dir + "/anode=150:250:100.csv";
  ASSERT_NO_FATAL_FAILURE(sweep_into(a, out));
  ASSERT_NO_FATAL_FAILURE(sweep_into(b, out, "anode=150:250:100"));
  const Headless run = run_headless({"--compare", a, b, "--plot", dir + "/ab.svg"}, out, {}, 10s);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("0 points paired between " + a + " and " + b), std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "vosklar: no point of " + a +
                         " was measured at the converter codes of one of " + b +
                         ": nothing to compare, no picture drawn\n");
  EXPECT_FALSE(fs::exists(dir + "/ab.svg"));
}

// The sanitizers' shadow memory needs an address space far beyond any limit a test could set.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_sanitizers = true;
#elif defined(__has_feature)
constexpr bool under_sanitizers = __has_feature(address_sanitizer);
#else
constexpr bool under_sanitizers = false;
#endif

// Memory that runs out outside the console's run, in a mode or in what every mode reads first,
// is the fault "Out of memory" with what to do about it, not an abort: a file of 200 MB (no
// larger than a log may be, and sparse, so it takes no disk) read in an address space of 100 MB.
TEST_F(FilesRun, MemoryThatRunsOutIsReportedWithWhatToDo) {
  if (under_sanitizers) GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
  const std::string big = dir + "/big.csv";
  const std::string valves = dir + "/config/vosklar/valves.txt";
  fs::create_directories(dir + "/config/vosklar");
  for (const std::string& file : {big, valves}) {
    std::ofstream{file}.close();
    fs::resize_file(file, 200u << 20);
  }
  const std::vector<std::string> asks[] = {{"--compare", big, big}, {"--list-valves"}};
  for (const std::vector<std::string>& ask : asks) {
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -v 100000 && exec \"$0\" \"$@\"",
                                  vosklar_binary()};
    argv.insert(argv.end(), ask.begin(), ask.end());
    const Headless run =
        run_program_headless(argv, out, {"XDG_CONFIG_HOME=" + dir + "/config"}, 30s);
    EXPECT_EQ(run.status, 1) << ask[0] << ": " << run.err;
    EXPECT_EQ(run.err,
              "vosklar: Out of memory: Close other programs to free memory, then start "
              "again.\n")
        << ask[0];
  }
}

}  // namespace
}  // namespace vosklar::e2e
