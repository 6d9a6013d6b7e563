#include "analysis/spice_model.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "analysis/model_fit.hpp"
#include "tester/valve_model.hpp"

namespace vosklar {
namespace {

// The law's currents for the ideal points of a family: what a clean sweep would read.
std::vector<FitPoint> family_of(const ValveLaw& law, std::initializer_list<double> grids,
                                double screen) {
  std::vector<FitPoint> points;
  for (double grid : grids)
    for (double anode = 20; anode <= 300; anode += 20) {
      const LawCurrents c = law_currents(law, anode, screen, grid);
      points.push_back({anode, screen, grid, c.anode_ma, c.screen_ma});
    }
  return points;
}

// What the command wrote, and whether it ended well.
struct Run {
  std::string output;
  bool succeeded = false;
};

Run run(const std::string& command) {
  Run result;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    result.output.append(buffer, n);
  result.succeeded = pclose(pipe) == 0;
  return result;
}

// "-i(va) = 1.199999e-03" in ngspice's output, in milliamperes.
double current_ma(const std::string& output, const std::string& source) {
  const std::regex line("-i\\(" + source + "\\) = ([-+0-9.eE]+)");
  std::smatch match;
  if (!std::regex_search(output, match, line)) return std::nan("");
  return std::stod(match[1]) * 1000.0;
}

// The subcircuit, loaded by ngspice and biased at the valve's data-sheet point, draws what
// the fitted law says there.
TEST(SpiceModel, NgspiceDrawsTheFittedCurrentsAtTheOperatingPoint) {
  if (!run("command -v ngspice >/dev/null").succeeded)
    GTEST_SKIP() << "ngspice not found (apt-get install -y ngspice): the round trip is not run";
  char folder[] = "/tmp/vosklar-spice-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const char* name : {"12AX7", "EL84"}) {
    const ValveModel& valve = *find_valve_model(name);
    const ValveLaw truth = valve.law;
    const bool pentode = truth.kind == ValveKind::pentode;
    const OperatingPoint& p = valve.typical;
    const ModelFit fit = fit_valve_law(
        family_of(truth, {p.grid_volts * 1.5, p.grid_volts, p.grid_volts * 0.5}, p.screen_volts),
        generic_law(truth.kind));
    ASSERT_TRUE(fit.converged) << name << ": " << fit.error;

    const std::string model = std::string(folder) + "/" + name + ".inc";
    const std::string deck = std::string(folder) + "/" + name + ".cir";
    std::ofstream(model) << spice_subcircuit(
        fit.law, {name, "socket 1\n.END", "2026-12-31", "family.csv", fit.anode_rms_percent});
    std::ofstream(deck) << "* " << name << " at its operating point\n"
                        << ".include " << model << "\n"
                        << "VA a 0 DC " << p.anode_volts << "\n"
                        << "VS s 0 DC " << p.screen_volts << "\n"
                        << "VG g 0 DC " << p.grid_volts << "\n"
                        << (pentode ? "X1 a s g 0 " : "X1 a g 0 ") << name << "\n"
                        << (pentode ? "" : "RS s 0 1k\n")
                        << ".control\nop\nprint -i(VA)\nprint -i(VS)\n.endc\n.end\n";
    // ngspice ends a batch run whose results a control block printed with status 1 (no
    // ".print" card): its output tells.
    const std::string output =
        run("cd " + std::string(folder) + " && ngspice -b " + deck + " 2>&1").output;
    const LawCurrents expected = law_currents(fit.law, p.anode_volts, p.screen_volts, p.grid_volts);
    EXPECT_NEAR(current_ma(output, "va"), expected.anode_ma, 1e-3 * expected.anode_ma)
        << name << "\n"
        << output;
    EXPECT_NEAR(current_ma(output, "vs"), expected.screen_ma, 1e-3 * expected.anode_ma)
        << name << "\n"
        << output;
    std::remove(model.c_str());
    std::remove(deck.c_str());
  }
  rmdir(folder);
}

TEST(SpiceModel, NamesAndCommentsAreWhatEverySpiceReads) {
  for (const auto& [valve, name] :
       std::initializer_list<std::pair<const char*, const char*>>{{"12AX7", "12AX7"},
                                                                  {"el84", "EL84"},
                                                                  {"6SN7-GT", "6SN7GT"},
                                                                  {"", "VALVE"},
                                                                  {"-*-", "VALVE"}})
    EXPECT_EQ(spice_name(valve), name) << valve;
  const std::string deck = spice_subcircuit(generic_law(ValveKind::triode),
                                            {"12AX7", "bad\n.END\r", "2026-12-31", "a.csv", 1});
  // Every line but the subcircuit's own is a comment or a card of it.
  std::size_t start = 0;
  while (start < deck.size()) {
    const std::size_t end = deck.find('\n', start);
    const std::string line = deck.substr(start, end - start);
    EXPECT_TRUE(line.starts_with("*") || line.starts_with(".SUBCKT 12AX7 P G K") ||
                line.starts_with("+ PARAMS:") || line.starts_with("E1 ") ||
                line.starts_with("RE1 ") || line.starts_with("G1 ") || line == ".ENDS 12AX7")
        << line;
    start = end + 1;
  }
}

// What --spice writes, --model reads back; a model in the same form from elsewhere too, and
// a file that is none says why.
TEST(SpiceModel, ReadsTheLawOfAModelBack) {
  const ValveLaw triode{ValveKind::triode, 100.25, 1.4, 600, 300, 0.42, 0};
  const ValveLaw pentode{ValveKind::pentode, 19.5, 1.35, 110, 20, 0.22, 2.15};
  for (const ValveLaw& law : {triode, pentode}) {
    const SpiceReading back = read_spice_law(spice_subcircuit(law, {"X", "", "", "", 0}));
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.law.kind, law.kind);
    for (const auto& [a, b] : {std::pair{back.law.mu, law.mu},
                               {back.law.ex, law.ex},
                               {back.law.kp, law.kp},
                               {back.law.kvb, law.kvb},
                               {back.law.kg1, law.kg1},
                               {back.law.kg2, law.kg2}})
      EXPECT_NEAR(a, b, 1e-5 * b);
  }
  // Koren's own way of writing one: lower case, on one line, a scale suffix.
  const SpiceReading koren = read_spice_law(
      "* 12AX7\n.subckt 12ax7 1 2 3 params: mu=100 ex=1.4 kg1=1.06k kp=600 kvb=300 rgi=2000\n"
      "e1 7 0 value={...}\n.ends\n");
  ASSERT_EQ(koren.error, "");
  EXPECT_EQ(koren.name, "12ax7");
  EXPECT_NEAR(koren.law.kg1, 1.06, 1e-9);
  const std::pair<const char*, const char*> refused[] = {
      {"* nothing\n", "no .SUBCKT in it"},
      {".SUBCKT T P K PARAMS: MU=1\n",
       "subcircuit T has 2 nodes: a triode has 3 (P G K), a pentode 4 (P G2 G K)"},
      {".SUBCKT T P G K\n+ PARAMS: MU=100 EX=1.4 KP=600 KVB=300\n",
       "subcircuit T has no positive KG1 among its PARAMS"},
      {".SUBCKT T P G K PARAMS: MU=100 EX=1.4 KP=600 KVB=300 KG1=-5\n",
       "subcircuit T has no positive KG1 among its PARAMS"},
      {".SUBCKT P P G2 G K PARAMS: MU=10 EX=1.4 KP=60 KVB=20 KG1=200\n",
       "subcircuit P has no positive KG2 among its PARAMS"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(read_spice_law(text).error, error) << text;
}

}  // namespace
}  // namespace vosklar
