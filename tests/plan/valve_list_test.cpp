#include "plan/valve_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plan/sweep_plan.hpp"

namespace vosklar {
namespace {

TEST(ShippedValveFile, ReadsWholeAndHoldsTheCommonTypes) {
  const ValveFiles files = load_valve_files(VOSKLAR_VALVE_FILE, "");
  ASSERT_EQ(files.error, "");
  EXPECT_GE(files.valves.size(), 20u);
  for (const char* name : {"EL34", "6L6GC", "6L6", "EL84", "6V6GT", "KT88", "6550", "12AX7",
                           "12AT7", "12AU7", "ECC88", "6922", "6SN7GT", "6SN7GTB"}) {
    SCOPED_TRACE(name);
    const ValvePreset* valve = find_valve(files.valves, name);
    ASSERT_NE(valve, nullptr);
    // Every type gets a sweep a user can run at once, and the dissipation that limits it.
    EXPECT_TRUE(parse_sweep_plan(valve->sweep).error.empty());
    EXPECT_TRUE(valve->max_watts.has_value());
  }
  // The point the valve is used at is also where its sweep stays within the dissipation.
  const ValvePreset* el34 = find_valve(files.valves, "EL34");
  EXPECT_EQ(el34->volts, (std::array<float, 4>{250, 250, -13.5f, 6.3f}));
  EXPECT_EQ(el34->max_watts, 25.0f);
  EXPECT_EQ(find_valve(files.valves, "12AX7")->volts[1], 0.0f);  // a triode has no screen
}

// The numbers a user types: the valve's own line, or the line of the same valve under another
// of its numbers; never another grade's, whose ratings are not the valve's (a 6L6GB run on the
// 6L6GC's 30 W, an E88CC on the ECC88's 130 V). A grade without a line of its own is found
// nowhere, and the lines of its type are named for the refusal.
TEST(ShippedValveFile, FindsAValveUnderItsOwnNumbersOnly) {
  const ValveFiles files = load_valve_files(VOSKLAR_VALVE_FILE, "");
  ASSERT_EQ(files.error, "");
  const struct {
    const char* typed;
    const char* found;   // nullptr: refused
    const char* grades;  // the other grades' lines named
  } cases[] = {
      {"ECC81", "12AT7", ""},
      {"ecc83", "ECC83", ""},
      {"7025", "12AX7", ""},
      {"E88CC", "6922", "ECC88, 6DJ8"},
      {"6DJ8", "6DJ8", "6922"},
      {"12BH7", "12BH7A", ""},
      {"6SN7GTA", "6SN7GTB", "6SN7GT, 6CG7, 6J5"},
      {"6SN7GT", "6SN7GT", "6SN7GTB, 6CG7, 6J5"},
      {"6SL7GT", "6SL7", ""},
      {"6L6G", "6L6", "6L6GC, 5881"},
      {"5881", "5881", "6L6GC, 6L6"},
      {"6L6GB", nullptr, "6L6GC, 6L6, 5881"},
      {"6SN7", nullptr, "6SN7GT, 6SN7GTB, 6CG7, 6J5"},
      {"6V6", nullptr, "6V6GT, 6AQ5"},
      {"6550A", nullptr, "6550"},
      {"6072", nullptr, "12AY7"},
      {"KT77", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const ValvePreset* valve = find_valve(files.valves, c.typed);
    if (c.found) {
      ASSERT_NE(valve, nullptr);
      EXPECT_EQ(valve->name, c.found);
    } else {
      EXPECT_EQ(valve, nullptr);
    }
    EXPECT_EQ(other_grades(files.valves, c.typed), c.grades);
  }
  // Each grade's own ratings: the 6L6 is rated 19 W, its GC 30 W; the 6SN7GT 300 V, its GTB
  // 450 V; the E88CC 220 V, the ECC88 130 V.
  EXPECT_EQ(find_valve(files.valves, "6L6")->max_watts, 19.0f);
  EXPECT_EQ(find_valve(files.valves, "6L6GC")->max_watts, 30.0f);
  EXPECT_EQ(find_valve(files.valves, "6SN7GT")->limits.anode_volts, 300.0f);
  EXPECT_EQ(find_valve(files.valves, "6SN7GTB")->limits.anode_volts, 450.0f);
  EXPECT_EQ(find_valve(files.valves, "E88CC")->limits.anode_volts, 220.0f);
  EXPECT_EQ(find_valve(files.valves, "ECC88")->limits.anode_volts, 130.0f);
}

TEST(ValveFile, LinesCommentsAndOptions) {
  ValveList valves;
  const std::string text =
      "# a comment line\n"
      "\n"
      "  6AU6  250 150 -1 6.3   # a comment after a valve\n"
      "EL84\t250\t250\t-7.3\t6.3\tmax-watts=12 sweep=anode=0:300:50 gm=11.3 ia=48 rp=38 ccp=6.5 "
      "ccg=10.8\r\n";
  ASSERT_EQ(read_valve_file(text, "mine.txt", valves), "");
  ASSERT_EQ(valves.size(), 2u);
  EXPECT_EQ(valves[0].name, "6AU6");
  EXPECT_EQ(valves[0].volts, (std::array<float, 4>{250, 150, -1, 6.3f}));
  EXPECT_EQ(valves[0].sweep, "");
  EXPECT_FALSE(valves[0].max_watts);
  EXPECT_EQ(valves[0].origin, "mine.txt:3");
  EXPECT_EQ(valves[1].sweep, "anode=0:300:50");
  EXPECT_EQ(valves[1].max_watts, 12.0f);
  // The data sheet's figures in any order, each optional: this one gives no mu.
  EXPECT_FALSE(valves[0].sheet.anode_ma);
  EXPECT_EQ(valves[1].sheet.anode_ma, 48.0f);
  EXPECT_EQ(valves[1].sheet.gm_ma_per_v, 11.3f);
  EXPECT_EQ(valves[1].sheet.rp_kohm, 38.0f);
  EXPECT_FALSE(valves[1].sheet.mu);
  EXPECT_EQ(valves[1].capacitances.grid_cathode_pf, 10.8f);
  EXPECT_EQ(valves[1].capacitances.anode_cathode_pf, 6.5f);
  EXPECT_FALSE(valves[1].capacitances.grid_anode_pf);
}

TEST(ValveFile, MalformedLineNamesFileAndLine) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"EL34 250 250 -13.5",
       "list.txt:2: a valve needs a name and four volts (anode, screen, "
       "grid, filament)"},
      {"EL34 450 250 -13.5 6.3",
       "list.txt:2: EL34 anode 450: out of bounds: the anode setpoint lies from 0 to 400 V"},
      {"EL34 250 250 13.5 6.3",
       "list.txt:2: EL34 grid 13.5: out of bounds: the grid setpoint lies from -35 to 0 V"},
      {"EL34 250 25O -13.5 6.3",
       "list.txt:2: EL34 screen 25O: Redo from start (the screen setpoint lies from 0 to 400 V)"},
      {"EL34 250 250 -13.5 6.3 sweep=anode=0:400:-5",
       "list.txt:2: EL34 sweep: anode: a sweep from 0 to 400 V needs a positive step"},
      {"EL34 250 250 -13.5 6.3 max-watts=0",
       "list.txt:2: EL34 max-watts: not a dissipation in watts"},
      {"EL34 250 250 -13.5 6.3 25",
       "list.txt:2: EL34: \"25\" is none of sweep=PLAN, max-watts=W, ia=MA, gm=MA/V, mu=N, "
       "rp=KOHM, ig2=MA, max-anode=V, max-screen=V, screen-watts=W, heater=V, ccg=PF, cgp=PF, "
       "ccp=PF"},
      {"EL34 250 250 -13.5 6.3 cgp=0", "list.txt:2: EL34 cgp: not a capacitance in pF above 0"},
      {"EL34 250 250 -13.5 6.3 gm=-11", "list.txt:2: EL34 gm: not a figure above 0"},
      {"EL34 250 250 -13.5 6.3 ia=", "list.txt:2: EL34 ia: not a figure above 0"},
      {"EL34 250 250 -13.5 6.3 max-anode=-800", "list.txt:2: EL34 max-anode: not a voltage"},
      {"EL34 250 250 -13.5 6.3 heater=6.3/",
       "list.txt:2: EL34 heater: not a voltage, or two "
       "with a / between them"},
      // A name goes into the log and onto terminals: no control acts there, C1 ones in UTF-8
      // (U+009B, CSI) or as bytes of their own among them.
      {"E\x1B[2JL 1 0 0 1", "list.txt:2: \"E?[2JL\": a valve's name holds no control character"},
      {"\xC2\x9B"
       "2J 1 0 0 1",
       "list.txt:2: \"?2J\": a valve's name holds no control character"},
      {"EL\x9B"
       "2J 1 0 0 1",
       "list.txt:2: \"EL?2J\": a valve's name holds no control character"},
      {"EL34 250 250 -13.5 6.3 heater=5/6.3/12.6",
       "list.txt:2: EL34 heater: not a voltage, or "
       "two with a / between them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ValveList valves;
    EXPECT_EQ(read_valve_file(std::string("# header\n") + c.line + "\n", "list.txt", valves),
              c.error);
  }
}

// The sheet's limits: anode and screen voltage, and a heater within 10 % of its own voltage
// (either of a centre-tapped heater's two). The first setpoint beyond them is named.
TEST(ValveLimits, TheFirstSetpointBeyondTheSheetIsNamed) {
  ValveList valves;
  ASSERT_EQ(read_valve_file("12AX7 250 0 -2 6.3 max-anode=300 heater=6.3/12.6\n"
                            "EL84 250 250 -7.3 6.3 max-anode=300 max-screen=300 screen-watts=2 "
                            "heater=6.3\n"
                            "MINE 100 0 -1 6.3\n",
                            "f", valves),
            "");
  const ValvePreset& triode = *find_valve(valves, "12AX7");
  const ValvePreset& pentode = *find_valve(valves, "EL84");
  EXPECT_EQ(pentode.limits.screen_watts, 2.0f);
  struct Case {
    const ValvePreset* valve;
    std::array<float, 4> volts;
    std::string beyond;
  };
  const Case cases[] = {
      {&triode, {300, 0, -2, 6.3f}, ""},
      {&triode, {310, 0, -2, 6.3f}, "anode 310 V is over the 12AX7's maximum anode voltage, 300 V"},
      {&triode, {250, 0, -2, 12.6f}, ""},
      {&triode, {250, 0, -2, 6.9f}, ""},
      {&triode, {250, 0, -2, 5.7f}, ""},
      {&triode, {250, 0, -2, 13.8f}, ""},
      // 11 % off either of its voltages, either way.
      {&triode,
       {250, 0, -2, 7},
       "filament 7 V is more than 10 % off the 12AX7's heater, 6.3 or 12.6 V"},
      {&triode,
       {250, 0, -2, 5.6f},
       "filament 5.6 V is more than 10 % off the 12AX7's heater, 6.3 or 12.6 V"},
      {&triode,
       {250, 0, -2, 14},
       "filament 14 V is more than 10 % off the 12AX7's heater, 6.3 or 12.6 V"},
      {&triode,
       {250, 0, -2, 11.2f},
       "filament 11.2 V is more than 10 % off the 12AX7's heater, 6.3 or 12.6 V"},
      {&triode,
       {250, 0, -2, 18},
       "filament 18 V is more than 10 % off the 12AX7's heater, 6.3 or "
       "12.6 V"},
      {&triode,
       {250, 0, -2, 9},
       "filament 9 V is more than 10 % off the 12AX7's heater, 6.3 or "
       "12.6 V"},
      {&pentode,
       {250, 320, -7.3f, 6.3f},
       "screen 320 V is over the EL84's maximum screen voltage, "
       "300 V"},
      {&pentode,
       {250, 250, -7.3f, 12.6f},
       "filament 12.6 V is more than 10 % off the EL84's "
       "heater, 6.3 V"},
      {find_valve(valves, "MINE"), {400, 400, 0, 18}, ""},  // a sheet that says nothing
  };
  for (const Case& c : cases) EXPECT_EQ(beyond_limits(*c.valve, c.volts), c.beyond);
}

// Every shipped valve knows its sheet's anode voltage and heater, and its own operating point
// and sweep keep within them.
TEST(ValveLimits, TheShippedValvesKeepWithinTheirOwnLimits) {
  const ValveFiles shipped = load_valve_files(VOSKLAR_VALVE_FILE, "");
  ASSERT_EQ(shipped.error, "");
  for (const ValvePreset& valve : shipped.valves) {
    SCOPED_TRACE(valve.name);
    EXPECT_TRUE(valve.limits.anode_volts);
    EXPECT_FALSE(valve.limits.heater_volts.empty());
    EXPECT_EQ(beyond_limits(valve, valve.volts), "");
    Setpoints start = built_in_setpoints();
    for (std::size_t s = 0; s < 4; ++s) start[s].value = valve.volts[s];
    for (const Setpoints& point : sweep_points(parse_sweep_plan(valve.sweep).plan, start)) {
      std::array<float, 4> volts{};
      for (std::size_t s = 0; s < 4; ++s) volts[s] = point[s].value;
      EXPECT_EQ(beyond_limits(valve, volts), "");
    }
  }
}

TEST(ValveFile, LaterFileOverridesByNameWithoutRegardToCase) {
  ValveList valves;
  ASSERT_EQ(read_valve_file("EL34 250 250 -13.5 6.3 max-watts=25\n12AX7 250 0 -2 12.6\n", "shipped",
                            valves),
            "");
  ASSERT_EQ(read_valve_file("el34 300 300 -20 6.3\nMYVALVE 100 0 -1 6.3\n", "user", valves), "");
  ASSERT_EQ(valves.size(), 3u);
  const ValvePreset* el34 = find_valve(valves, "El34");
  ASSERT_NE(el34, nullptr);
  EXPECT_EQ(el34->volts[0], 300.0f);
  EXPECT_FALSE(el34->max_watts);  // the whole line replaced, not merged
  EXPECT_EQ(el34->origin, "user:1");
  EXPECT_EQ(find_valve(valves, "12ax7")->origin, "shipped:2");
  EXPECT_NE(find_valve(valves, "myvalve"), nullptr);
  EXPECT_EQ(find_valve(valves, "EL3"), nullptr);
}

TEST(ValveFile, TheUsersFileUnderXdgConfigHome) {
  EXPECT_EQ(user_valve_file("/cfg", "/home/op"), "/cfg/vosklar/valves.txt");
  EXPECT_EQ(user_valve_file(nullptr, "/home/op"), "/home/op/.config/vosklar/valves.txt");
  EXPECT_EQ(user_valve_file("", "/home/op"), "/home/op/.config/vosklar/valves.txt");
  EXPECT_EQ(user_valve_file("relative", "/home/op"), "/home/op/.config/vosklar/valves.txt");
  EXPECT_EQ(user_valve_file(nullptr, nullptr), "");
}

TEST(ValveFile, LoadsShippedThenUsersAndReportsTheirFaults) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vosklar-valves-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string shipped = (dir / "shipped.txt").string();
  const std::string user = (dir / "user.txt").string();
  std::ofstream(shipped) << "EL34 250 250 -13.5 6.3\n";

  ValveFiles files = load_valve_files(shipped, user);  // no file of the user's: fine
  EXPECT_EQ(files.error, "");
  EXPECT_EQ(files.valves.size(), 1u);

  std::ofstream(user) << "EL34 300 250 -13.5 6.3\n\nbroken\n";
  files = load_valve_files(shipped, user);
  EXPECT_EQ(files.error, user +
                             ":3: a valve needs a name and four volts (anode, screen, grid, "
                             "filament)");

  files = load_valve_files((dir / "missing.txt").string(), user);
  EXPECT_EQ(files.error, (dir / "missing.txt").string() + ": No such file or directory");
  std::filesystem::remove_all(dir);
}

// A stand-in for the console's glyphs of the PC character set: the byte in brackets.
std::string_view bracketed(std::uint8_t byte) {
  static std::array<std::string, 256> shown = [] {
    std::array<std::string, 256> table;
    for (int b = 0; b < 256; ++b) {
      char text[8];
      std::snprintf(text, sizeof text, "[%02X]", b);
      table[static_cast<std::size_t>(b)] = text;
    }
    return table;
  }();
  return shown[byte];
}

// One line a valve, whatever its name holds: an escape sequence or a Latin-1 byte shows as the
// console shows those bytes (and does nothing to the terminal), UTF-8 as itself, and a name
// longer than any line keeps its own line.
TEST(ValveList, PrintedOneALine) {
  ValveList valves;
  const std::string long_name(300, 'X');
  ASSERT_EQ(read_valve_file("EL34 250 250 -13.5 6.3 max-watts=25 sweep=anode=0:400:20\n"
                            "12AX7 250 0 -2 12.6\n"
                            "R\xF6hre\xC3\xB6 1 0 0 1\n" +
                                long_name + " 1 0 0 1\n",
                            "f", valves),
            "");
  ASSERT_EQ(valves.size(), 4u);
  EXPECT_EQ(format_valve_list(valves, bracketed),
            "name     anode screen   grid filament max W  sweep\n"
            "EL34       250    250  -13.5      6.3    25  anode=0:400:20\n"
            "12AX7      250      0     -2     12.6     -  -\n"
            "R[F6]hre\xC3\xB6     1      0      0        1     -  -\n" +
                long_name + "     1      0      0        1     -  -\n");
  // The shipped list printed fits a terminal of 80 columns.
  const ValveFiles shipped = load_valve_files(VOSKLAR_VALVE_FILE, "");
  ASSERT_EQ(shipped.error, "");
  std::istringstream lines(format_valve_list(shipped.valves, bracketed));
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The numbers --valve takes beside the lines' own names, each with the line it finds: shown
// below the table, and what the shells' completion offers for them.
TEST(ValveList, OtherNumbersTakenNameTheLineTheyFind) {
  ValveList valves;
  ASSERT_EQ(read_valve_file("12AX7 250 0 -2 6.3\nECC83 250 0 -2 6.3\nEL34 250 250 -13.5 6.3\n", "f",
                            valves),
            "");
  const std::string others = format_other_valve_names(valves, bracketed);
  EXPECT_EQ(others.find("Other numbers taken: "), 0u) << others;
  EXPECT_NE(others.find("7025 (12AX7)"), std::string::npos) << others;
  EXPECT_NE(others.find("6CA7 (EL34)"), std::string::npos) << others;
  EXPECT_EQ(others.find("ECC83"), std::string::npos) << "a line of its own: " << others;
  EXPECT_EQ(others.find("KT88"), std::string::npos) << "no line to find: " << others;
  EXPECT_EQ(format_other_valve_names({}, bracketed), "");

  const ValveFiles shipped = load_valve_files(VOSKLAR_VALVE_FILE, "");
  ASSERT_EQ(shipped.error, "");
  // A number is never parted from the line it finds.
  std::istringstream lines(format_other_valve_names(shipped.valves, bracketed));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    EXPECT_TRUE(line.back() == ',' || line.back() == ')') << line;
    EXPECT_NE(line.substr(0, 3), "  (") << line;
  }
}

}  // namespace
}  // namespace vosklar
