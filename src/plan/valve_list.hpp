#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vosklar {

// What the maker's data sheet gives at the operating point, for a test to be held against;
// any of them may be missing (a user's valve, a sheet that gives no rp).
struct SheetFigures {
  std::optional<float> anode_ma;     // Ia, mA
  std::optional<float> gm_ma_per_v;  // transconductance, mA/V
  std::optional<float> mu;
  std::optional<float> rp_kohm;    // anode resistance, kilohms
  std::optional<float> screen_ma;  // Ig2, mA: a pentode's screen current
};

// The data sheet's interelectrode capacitances in picofarads, for a SPICE model's capacitors: a
// triode's grid to cathode, grid to anode and anode to cathode; a pentode's input (the grid to
// all but the anode), the grid to the anode and its output (the anode to all but the grid).
struct Capacitances {
  std::optional<float> grid_cathode_pf;   // ccg=
  std::optional<float> grid_anode_pf;     // cgp=
  std::optional<float> anode_cathode_pf;  // ccp=
};

// What a valve's data sheet allows it, where the sheet (or the user's file) says.
struct ValveLimits {
  std::optional<float> anode_volts;   // the maximum anode voltage
  std::optional<float> screen_volts;  // the maximum screen voltage
  std::optional<float> screen_watts;  // the maximum screen dissipation
  // The heater's voltage: two for a heater with a centre tap (6.3 V or 12.6 V), either taken.
  std::vector<float> heater_volts;
};

// A heater within this share of its own voltage is at its voltage: the sheets allow 10 %.
inline constexpr float heater_tolerance = 0.10f;

// One valve type: its typical operating point as the four setpoints, and what a sweep of it
// needs when the command line does not say.
struct ValvePreset {
  std::string name;
  std::array<float, 4> volts{};    // anode, screen, grid, filament
  std::string sweep;               // a --sweep plan, empty when the file gives none
  std::optional<float> max_watts;  // the maximum anode dissipation
  SheetFigures sheet;
  ValveLimits limits;
  Capacitances capacitances;
  std::string origin;  // FILE:LINE, for the operator who wonders where it came from
};

using ValveList = std::vector<ValvePreset>;

// Reads the lines of a valve file into `valves`: a name already there is replaced, a new one
// added. Returns an empty text, or "FILE:LINE: what is wrong" for the first malformed line.
std::string read_valve_file(std::string_view text, std::string_view file_name, ValveList& valves);

// The first of the setpoints (anode, screen, grid, filament) beyond the valve's limits, said
// for the operator with the sheet's figure; empty when all are within them.
std::string beyond_limits(const ValvePreset& valve, const std::array<float, 4>& volts);

// What the valve would draw at `volts` (anode, screen, grid, filament), carried from its data
// sheet's point by the three-halves power law of space charge: the sheet's Ia and gm give the
// drive at the point (1.5 Ia / gm, in volts of grid), the point's bias and voltage the anode's
// (a pentode: the screen's) hold on it, and a pentode's rp the anode's small share (what a
// lowered anode gives up counted on the screen too). None when the sheet gives no Ia and gm;
// the screen's current only where the sheet gives it.
struct ForetoldCurrents {
  double anode_ma = 0;
  std::optional<double> screen_ma;
};
std::optional<ForetoldCurrents> foretold_currents(const ValvePreset& valve,
                                                  const std::array<float, 4>& volts);

// The valve's anode or screen dissipation that the setpoints would pass, as its data sheet
// foretells it (foretold_currents), said for the operator; empty when within them, or when the
// sheet gives no such limit.
std::string beyond_dissipation(const ValvePreset& valve, const std::array<float, 4>& volts);

// The name compared without regard to case (el34 finds EL34), else the line of the same valve
// under another of its numbers (ECC81 finds 12AT7, E88CC finds 6922; base/valve_names.hpp).
// Another grade of the type is not the valve: 6L6GB finds neither the 6L6 nor the 6L6GC.
const ValvePreset* find_valve(const ValveList& valves, std::string_view name);

// The list's lines for the other grades of the valve's type, "6L6GC, 5881, 6L6"; empty when
// it has none.
std::string other_grades(const ValveList& valves, std::string_view name);

// The table --list-valves prints, one valve a line.
// Bytes of a name or a sweep that would act on a terminal (controls, bytes that are no UTF-8) are
// shown as `glyph` draws them: the console's glyphs of the PC character set.
std::string format_valve_list(const ValveList& valves, std::string_view (*glyph)(std::uint8_t));

// The numbers --valve takes beside the lines' own names, each with the line it finds ("7025
// (12AX7)"), after "Other numbers taken:" in lines within 80 columns; empty when there are none.
// Printed below the table, for the operator and for the shells' completion of --valve.
std::string format_other_valve_names(const ValveList& valves,
                                     std::string_view (*glyph)(std::uint8_t));

// Where the two files are: the shipped one, and the user's own that adds to it or overrides
// it ($XDG_CONFIG_HOME/vosklar/valves.txt, else ~/.config/vosklar/valves.txt).
std::string user_valve_file(const char* xdg_config_home, const char* home);

// The shipped file (which must be there) and then the user's (which may be missing).
struct ValveFiles {
  ValveList valves;
  std::string error;
};
ValveFiles load_valve_files(const std::string& shipped, const std::string& user);

}  // namespace vosklar
