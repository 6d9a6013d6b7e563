// Any bytes as a valve file: no crash for any text; every valve read has a name without blanks,
// setpoints within their bounds and a sweep that is a plan; its line in --list-valves is one
// line, whatever bytes its name and sweep hold, with nothing a terminal would act on.
#include <cstdint>
#include <string>
#include <string_view>

#include "plan/sweep_plan.hpp"
#include "plan/valve_list.hpp"
#include "property.hpp"
#include "setpoints/setpoints.hpp"

namespace {

using namespace vosklar;
using vosklar::fuzz::require;

// A stand-in for the PC's glyphs: printable, and never a control byte of its own.
std::string_view glyph(std::uint8_t) { return "\xE2\x96\xA1"; }  // U+25A1 WHITE SQUARE

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ValveList valves;
  const std::string error = read_valve_file(text, "fuzz.txt", valves);
  if (!error.empty()) require(error.starts_with("fuzz.txt:"), "an error names the file and line");
  for (const ValvePreset& valve : valves) {
    require(!valve.name.empty(), "a valve has a name");
    require(valve.name.find_first_of(" \t\r\n#") == std::string::npos, "a name is one word");
    for (Supply supply : all_supplies) {
      const SupplySetpoint& bounds = supply_info(supply).start;
      const float volts = valve.volts[static_cast<std::size_t>(supply)];
      require(volts >= bounds.lower && volts <= bounds.upper, "setpoints within their bounds");
    }
    if (!valve.sweep.empty())
      require(parse_sweep_plan(valve.sweep).error.empty(), "a valve's sweep is a plan");
  }
  const std::string listed = format_valve_list(valves, glyph);
  std::size_t lines = 0;
  for (char c : listed) {
    if (c == '\n') ++lines;
    require(c == '\n' || static_cast<unsigned char>(c) >= 0x20, "no control byte in the list");
    require(c != 0x7F, "no DEL in the list");
  }
  require(lines == valves.size() + 1, "the heading and one line a valve");
  return 0;
}
