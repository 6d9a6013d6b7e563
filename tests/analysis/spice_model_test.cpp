#include "analysis/spice_model.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>

#include "analysis/model_fit.hpp"
#include "support/command_output.hpp"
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

// "-i(va) = 1.199999e-03" in ngspice's output, in milliamperes.
double current_ma(const std::string& output, const std::string& source) {
  const std::regex line("-i\\(" + source + "\\) = ([-+0-9.eE]+)");
  std::smatch match;
  if (!std::regex_search(output, match, line)) return std::nan("");
  return std::stod(match[1]) * 1000.0;
}

// ngspice's output in a folder of its own, removed with it.
class Ngspice {
 public:
  Ngspice() { made_ = mkdtemp(folder_) != nullptr; }
  ~Ngspice() { std::filesystem::remove_all(folder_); }
  static bool found() { return run_command("command -v ngspice >/dev/null").succeeded; }
  // Runs the deck beside the model's file; `pspice` as ngspice's PSpice compatibility reads
  // PSpice's functions (PWRS).
  std::string run_deck(const std::string& model, const std::string& deck, bool pspice = false) {
    const std::string dir(folder_);
    std::ofstream(dir + "/model.inc") << model;
    std::ofstream(dir + "/deck.cir") << deck;
    std::ofstream(dir + "/.spiceinit") << (pspice ? "set ngbehavior=ps\n" : "");
    // ngspice ends a batch run whose results a control block printed with status 1 (no
    // ".print" card): its output tells.
    return run_command("cd " + dir + " && ngspice -b deck.cir 2>&1").output;
  }
  bool made() const { return made_; }

 private:
  char folder_[32] = "/tmp/vosklar-spice-XXXXXX";
  bool made_ = false;
};

// The valve biased on stiff supplies: anode, screen and grid voltages.
std::string bias_deck(const std::string& name, bool pentode, double anode, double screen,
                      double grid) {
  std::ostringstream deck;
  deck << "* " << name << " on stiff supplies\n.include model.inc\n"
       << "VA a 0 DC " << anode << "\nVS s 0 DC " << screen << "\nVG g 0 DC " << grid << "\n"
       << (pentode ? "X1 a s g 0 " : "X1 a g 0 ") << name << "\n"
       << (pentode ? "" : "RS s 0 1k\n")
       << ".control\nop\nprint -i(VA)\nprint -i(VS)\n.endc\n.end\n";
  return deck.str();
}

// The subcircuit, loaded by plain ngspice and biased at points of the valve's family, draws
// what the fitted law says there; the valve list's capacitances and the grid's diode are parts
// ngspice takes.
TEST(SpiceModel, NgspiceDrawsTheFittedCurrents) {
  if (!Ngspice::found())
    GTEST_SKIP() << "ngspice not found (apt-get install -y ngspice): the round trip is not run";
  const Capacitances sheet{1.6f, 1.7f, 0.46f};
  for (const char* name : {"12AX7", "12AU7", "EL84", "EF86"}) {
    const ValveModel& valve = *find_valve_model(name);
    const ValveLaw truth = valve.law;
    const bool pentode = truth.kind == ValveKind::pentode;
    const OperatingPoint& p = valve.typical;
    const ModelFit fit = fit_valve_law(
        family_of(truth, {p.grid_volts * 1.5, p.grid_volts, p.grid_volts * 0.5}, p.screen_volts),
        generic_law(truth.kind));
    ASSERT_TRUE(fit.converged) << name << ": " << fit.error;
    const std::string model = spice_subcircuit(
        fit.law,
        {name, "socket 1\n.END", "2026-12-31", "family.csv", fit.anode_rms_percent, sheet});
    EXPECT_NE(model.find("C2 G P {CGP}"), std::string::npos) << model;
    Ngspice ngspice;
    ASSERT_TRUE(ngspice.made());
    // The operating point, low on the anode (a pentode's knee) and toward cut-off.
    for (const auto& [anode, grid] : {std::pair{p.anode_volts, p.grid_volts},
                                      {pentode ? 30.0 : 100.0, p.grid_volts * 0.5},
                                      {p.anode_volts, p.grid_volts * 1.5}}) {
      const std::string output =
          ngspice.run_deck(model, bias_deck(name, pentode, anode, p.screen_volts, grid));
      const LawCurrents expected = law_currents(fit.law, anode, p.screen_volts, grid);
      EXPECT_NEAR(current_ma(output, "va"), expected.anode_ma, 1e-3 * expected.anode_ma)
          << name << " " << anode << " V, " << grid << " V\n"
          << output;
      if (pentode) {
        EXPECT_NEAR(current_ma(output, "vs"), expected.screen_ma, 1e-3 * expected.screen_ma)
            << name << " " << anode << " V, " << grid << " V\n"
            << output;
      }
    }
  }
}

// Koren's published 12AX7 as its file has it: its node list's comment, its PARAMS continued,
// PSpice's PWRS, the parts that are not the law.
constexpr const char* published_12ax7 =
    "*\n"
    "* Koren's 12AX7\n"
    ".SUBCKT 12AX7 1 2 3 ; P G K\n"
    "+ PARAMS: MU=100 EX=1.4 KG1=1060 KP=600 KVB=300 RGI=2000\n"
    "+ CCG=2.3P  CGP=2.4P CCP=.9P  ; ADD .7PF TO ALL CAPS FOR SOCKET\n"
    "E1 7 0 VALUE=\n"
    "+{V(1,3)/KP*LOG(1+EXP(KP*(1/MU+V(2,3)/SQRT(KVB+V(1,3)*V(1,3)))))}\n"
    "RE1 7 0 1G\n"
    "G1 1 3 VALUE={(PWR(V(7),EX)+PWRS(V(7),EX))/KG1}\n"
    "RCP 1 3 1G    ; TO AVOID FLOATING NODES IN MU-FOLLOWER\n"
    "C1 2 3 {CCG}  ; CATHODE-GRID\n"
    "C2 2 1 {CGP}  ; GRID-PLATE\n"
    "C3 1 3 {CCP}  ; PLATE-CATHODE\n"
    "D3 5 3 DX     ; FOR GRID CURRENT\n"
    "R1 2 5 {RGI}  ; FOR GRID CURRENT\n"
    ".MODEL DX D(IS=1N RS=1 CJO=10PF TT=1N)\n"
    ".ENDS\n";

// A published pentode: its knee ATAN without 2/pi, its screen's plain law.
constexpr const char* published_el34 =
    ".SUBCKT EL34 1 2 3 4 ; P G2 G1 K\n"
    "+ PARAMS: MU=11 EX=1.35 KG1=650 KG2=4200 KP=60 KVB=24 RGI=1000\n"
    "+ CCG=15P CPG1=1P CCP=8P\n"
    "E1 7 0 VALUE={V(2,4)/KP*LOG(1+EXP(KP*(1/MU+V(3,4)/V(2,4))))}\n"
    "RE1 7 0 1G\n"
    "G1 1 4 VALUE={(PWR(V(7),EX)+PWRS(V(7),EX))/KG1*ATAN(V(1,4)/KVB)}\n"
    "G2 2 4 VALUE={EXP(EX*(LOG((V(2,4)/MU)+V(3,4))))/KG2}\n"
    "RCP 1 4 1G\n"
    "C1 3 4 {CCG}\nC2 1 3 {CPG1}\nC3 1 4 {CCP}\n"
    "R1 3 5 {RGI}\nD3 5 4 DX\n"
    ".MODEL DX D(IS=1N RS=1 CJO=10PF TT=1N)\n"
    ".ENDS\n";

// The law of a model is read from its own current sources, whichever published way they write
// it: KG1 as the file counts it, in the law's kg1 per milliampere.
TEST(SpiceModel, ReadsPublishedModelsByTheirOwnExpressions) {
  struct Case {
    std::string text;
    ValveKind kind;
    double kg1;  // the law's, per mA
  };
  const std::string koren = published_12ax7;
  const auto with_g1 = [&](const std::string& g1) {
    std::string text = koren;
    const std::size_t at = text.find("G1 1 3");
    return text.replace(at, text.find('\n', at) - at, g1);
  };
  const Case cases[] = {
      {koren, ValveKind::triode, 0.53},
      // Lower case, "$" comments, the other published ways of one current.
      {with_g1("g1 1 3 value={2*uramp(v(7))^ex/kg1} $ the B-source way"), ValveKind::triode, 0.53},
      {with_g1("B1 1 3 I=2*PWR(MAX(V(7),0),EX)/KG1"), ValveKind::triode, 0.53},
      // Half the factor: KG1 there is the law's own.
      {with_g1("G1 1 3 VALUE={0.5*(PWR(V(7),EX)+PWRS(V(7),EX))/KG1}"), ValveKind::triode, 1.06},
      // A parameter given as an expression of others.
      {[&] {
         std::string text = koren;
         return text.replace(text.find("KG1=1060"), 8, "KG1={2*KP-140}");
       }(),
       ValveKind::triode, 0.53},
      {published_el34, ValveKind::pentode, 0.65 / std::numbers::pi},
  };
  for (const Case& c : cases) {
    const SpiceReading reading = read_spice_law(c.text);
    ASSERT_EQ(reading.error, "") << c.text;
    EXPECT_EQ(reading.law.kind, c.kind);
    EXPECT_NEAR(reading.law.kg1, c.kg1, 1e-9 * c.kg1) << c.text;
  }
  const SpiceReading el34 = read_spice_law(published_el34);
  EXPECT_TRUE(el34.law.plain_screen);
  EXPECT_EQ(el34.law.anode_pull_volts, 0);
  EXPECT_EQ(el34.law.screen_catch, 0);
  EXPECT_NEAR(el34.law.kg2, 4.2, 1e-9);
  // At 250 V on anode and screen, -13.5 V: what the published file's own G1 and G2 give.
  const double e1 = 250.0 / 60 * std::log1p(std::exp(60 * (1 / 11.0 - 13.5 / 250)));
  const LawCurrents at = law_currents(el34.law, 250, 250, -13.5);
  EXPECT_NEAR(at.anode_ma, 2 * std::pow(e1, 1.35) / 650 * std::atan(250 / 24.0) * 1000, 1e-9);
  EXPECT_NEAR(at.screen_ma, std::pow(250 / 11.0 - 13.5, 1.35) / 4200 * 1000, 1e-9);
}

// The published 12AX7 read here draws what ngspice, in its PSpice compatibility, draws from the
// same file: on 100 k from 300 V at -2 V, 233.4 V and 0.666 mA.
TEST(SpiceModel, APublishedModelMeetsNgspiceOnALoadLine) {
  const SpiceReading reading = read_spice_law(published_12ax7);
  ASSERT_EQ(reading.error, "");
  double low = 0, high = 300;
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    ((300 - mid) / 100.0 > law_currents(reading.law, mid, 0, -2).anode_ma ? low : high) = mid;
  }
  EXPECT_NEAR(low, 233.4, 0.05);
  if (!Ngspice::found()) GTEST_SKIP() << "ngspice not found: its side is not run";
  Ngspice ngspice;
  ASSERT_TRUE(ngspice.made());
  const std::string output = ngspice.run_deck(
      published_12ax7,
      "* 12AX7 on 100k\n.include model.inc\nVB b 0 DC 300\nRL b a 100k\nVG g 0 DC -2\n"
      "X1 a g 0 12AX7\n.control\nop\nprint v(a)\n.endc\n.end\n",
      true);
  const std::regex line("v\\(a\\) = ([-+0-9.eE]+)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(output, match, line)) << output;
  EXPECT_NEAR(std::stod(match[1]), low, 0.01) << output;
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
                                            {"12AX7", "bad\n.END\r", "2026-12-31", "a.csv", 1, {}});
  // Every line is a comment or a card of the subcircuit, in functions plain ngspice has.
  std::size_t start = 0;
  while (start < deck.size()) {
    const std::size_t end = deck.find('\n', start);
    const std::string line = deck.substr(start, end - start);
    EXPECT_TRUE(line.starts_with("*") || line.starts_with(".SUBCKT 12AX7 P G K") ||
                line.starts_with("+ PARAMS:") || line.starts_with("E1 ") ||
                line.starts_with("RE1 ") || line.starts_with("G1 ") || line.starts_with("RCP ") ||
                line.starts_with("R1 G GI ") || line.starts_with("D1 GI K ") ||
                line.starts_with(".MODEL DX D(") || line == ".ENDS 12AX7")
        << line;
    EXPECT_EQ(line.find("PWRS"), std::string::npos) << line;
    start = end + 1;
  }
  // Without the valve list's capacitances, no capacitors, and the model says so.
  EXPECT_NE(deck.find("no capacitances"), std::string::npos);
}

// What --spice writes, --model reads back, KG1 and KG2 as published.
TEST(SpiceModel, ReadsItsOwnModelBackInThePublishedConvention) {
  const ValveLaw triode{ValveKind::triode, 100.25, 1.4, 600, 300, 0.42, 0};
  const ValveLaw pentode{ValveKind::pentode, 19.5, 1.35, 110, 20, 0.22, 2.15};
  for (const ValveLaw& law : {triode, pentode}) {
    const std::string deck = spice_subcircuit(law, {"X", "", "", "", 0, {}});
    const double kg1 = law.kg1 * 1000 * (law.kind == ValveKind::triode ? 2 : std::numbers::pi);
    std::smatch written;
    const std::regex param(" KG1=([0-9.e+]+) ");
    ASSERT_TRUE(std::regex_search(deck, written, param)) << deck;
    EXPECT_NEAR(std::stod(written[1]), kg1, 1e-5 * kg1);
    const SpiceReading back = read_spice_law(deck);
    ASSERT_EQ(back.error, "") << deck;
    EXPECT_EQ(back.law.kind, law.kind);
    EXPECT_EQ(back.law.plain_screen, law.plain_screen);
    EXPECT_EQ(back.law.screen_catch, law.screen_catch);
    for (const auto& [a, b] : {std::pair{back.law.mu, law.mu},
                               {back.law.ex, law.ex},
                               {back.law.kp, law.kp},
                               {back.law.kvb, law.kvb},
                               {back.law.kg1, law.kg1},
                               {back.law.kg2, law.kg2}})
      EXPECT_NEAR(a, b, 1e-5 * b);
  }
}

TEST(SpiceModel, RefusesWhatIsNoPublishedKorenModel) {
  const std::string koren = published_12ax7;
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = koren;
    return text.replace(text.find(from), from.size(), to);
  };
  const std::pair<std::string, std::string> refused[] = {
      {"* nothing\n", "no .SUBCKT in it"},
      {".SUBCKT T P K PARAMS: MU=1\n",
       "subcircuit T has 2 nodes: a triode has 3 (P G K), a pentode 4 (P G2 G K)"},
      // The comment is no node: without its ";" the subcircuit has seven.
      {replaced("; P G K", "P G K"),
       "subcircuit 12AX7 has 6 nodes: a triode has 3 (P G K), a pentode 4 (P G2 G K)"},
      {replaced("KG1=1060", "KG1=-5"), "subcircuit 12AX7 has no positive KG1 among its PARAMS"},
      {".SUBCKT P P G2 G K PARAMS: MU=10 EX=1.4 KP=60 KVB=20 KG1=200\n",
       "subcircuit P has no positive KG2 among its PARAMS"},
      {replaced("+PWRS(V(7),EX))/KG1", ")/KG1*1.5"),
       "subcircuit 12AX7: its current sources from anode to cathode are not Koren's law with "
       "its PARAMS in a published form"},
      {replaced("G1 1 3", "G1 1 2"),
       "subcircuit 12AX7: its current sources from anode to cathode are not Koren's law with "
       "its PARAMS in a published form"},
      {replaced("PWRS(", "TANH("), "subcircuit 12AX7: G1: TANH(): no function of Koren's models"},
      {replaced("E1 7 0", "E1 8 0"), "subcircuit 12AX7: G1: V(7): no node the law's sources give"},
      {replaced("/KG1}", "/KG}"), "subcircuit 12AX7: G1: \"KG\": no parameter of the subcircuit"},
      {replaced("/KG1}", "/" + std::string(100000, '(') + "KG1}"),
       "subcircuit 12AX7: G1: an expression nested too deep"},
      {replaced("/KG1}", "/KG1)}"), "subcircuit 12AX7: G1: \")\" in an expression"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(read_spice_law(text).error, error) << text;
}

}  // namespace
}  // namespace vosklar
