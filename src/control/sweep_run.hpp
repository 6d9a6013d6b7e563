#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/wire.hpp"
#include "link/command.hpp"
#include "log/log_format.hpp"
#include "plot/design_plot.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

struct Program;

// How long a sweep waits after its commands before the first point: a minute heats a cathode
// through. --warm-up.
inline constexpr int default_warm_up_s = 60;

// What --sweep runs: the points in the order they are measured and the commands around them.
struct SweepSettings {
  std::vector<Setpoints> points;
  std::vector<Supply> swept;  // named with their values on the status line
  std::vector<CommandCode> before{CommandCode(filaments_on_command)};
  CommandCode each{pulse_measurement_command};
  CommandCode after{all_off_command};
  int warm_up_s = default_warm_up_s;
  // A point whose filament differs from the point's before it has its heater set by the
  // filaments-on command (01) and waits this long before it is measured: its cathode has to
  // come to its new temperature, which takes about as long as warming up (0: no wait).
  int heater_settle_s = 0;
  std::optional<float> max_watts;  // the valve's maximum anode dissipation
  // The valve's maximum screen dissipation, from the valve list; none without one, or with
  // --over-limits.
  std::optional<float> screen_watts;
  // --reconnect-limit: how long the sweep waits for a port that went away; none: for ever.
  std::optional<int> reconnect_limit_s;
  std::string plot_path;  // --plot: the SVG written when the sweep ends
  std::string valve;      // its name, for the plot
  DesignRequest design;   // what the plot shows over the curves
  // Asked after each point is measured, the supplies as the point left them (the operator
  // reads a meter meanwhile): false stops the sweep as Esc does, the all-off going out.
  std::function<bool(std::size_t point, const LogRecord& record)> after_point;
};

// How a sweep ended.
enum class SweepEnd { completed, stopped_by_key, no_reply, port_gone, signalled, fault };

// What became of the --after command (all off): every character echoed as sent, or sent but
// not echoed as sent (twice, a reset before each), or not sent at all (the line failed).
enum class AllOff { confirmed, unconfirmed, not_sent };

struct SweepResult {
  SweepEnd end = SweepEnd::completed;
  std::size_t measured = 0;
  std::size_t skipped = 0;         // points of curves cut short by a dissipation limit
  std::size_t skipped_screen = 0;  // those of them whose curve the screen's limit ended
  AllOff all_off = AllOff::not_sent;
  std::string summary;  // what the operator is told: how it ended and that all off was sent
  LogTable table;       // every point measured, for the plot
};

// A point's reply with status 01 must come within this; then one reset and one retry.
inline constexpr int sweep_reply_wait_ms = 5000;

// Runs the sweep on the console: the --before commands and the warm-up, then point after point
// the setpoints set and shown (a new filament voltage set and settled first), the --each
// command sent by the same road as a key and its
// reply shown and logged (a point beyond --max-watts, or beyond the screen's dissipation, ends
// its curve, and the next curve goes on), and last the --after command, in step with the tester, on
// every way out (Esc, Ctrl+C, a reply that never comes, a terminating signal, a fault). With
// --reconnect a port that goes away is waited for (at most --reconnect-limit); when it is back the
// --before commands and the warm-up come again and the point whose reply was lost is measured
// again. Signals and faults go on to the caller once --after is sent; `result` holds what was
// measured and the summary on every way out. Only Esc and Ctrl+C end a wait meanwhile; other keys
// are read and dropped.
void run_sweep(Program& program, const SweepSettings& settings, SweepResult& result);

// "about 1 min 05 s left", "about 12 s left".
std::string time_left_text(std::int64_t ms);

}  // namespace vosklar
