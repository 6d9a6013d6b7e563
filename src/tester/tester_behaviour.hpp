#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace vosklar {

// The ways the simulated tester can misbehave, so that every fault the console knows of can
// be brought about on purpose. The names are what the user types after --simulate= or
// --behaviour.
enum class TesterBehaviour {
  normal,
  no_echo,      // never echoes a byte, still answers a complete frame
  no_dsr,       // never raises DSR
  drop_cts,     // drops CTS after the 9th byte of a frame and keeps it low
  short_reply,  // every reply cut to 10 characters
  flood,        // after every complete frame, well over the console's 512-byte buffer
  line_fault,   // the first byte of every reply comes with a line fault
  percent,      // field 3 of every reply starts with "%"
  gone,         // goes away once the first complete frame has been echoed
  ansi,         // every reply carries an escape sequence and a form feed
  oversize,     // every measurement's fields too big for the console's pictures
};

struct TesterBehaviourInfo {
  TesterBehaviour behaviour;
  std::string_view name;
  bool needs_modem_lines;  // a pseudo-terminal has none
  bool needs_line_faults;  // a pseudo-terminal cannot carry a break or a framing error
  std::string_view summary;
};

std::span<const TesterBehaviourInfo> tester_behaviours();
const TesterBehaviourInfo& behaviour_info(TesterBehaviour behaviour);
std::optional<TesterBehaviour> parse_tester_behaviour(std::string_view name);

}  // namespace vosklar
