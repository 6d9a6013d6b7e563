#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/fault.hpp"
#include "base/io.hpp"
#include "console/console.hpp"
#include "inventory/inventory.hpp"
#include "link/command.hpp"
#include "link/link_events.hpp"
#include "link/serial_channel.hpp"
#include "link/session.hpp"
#include "log/log_record.hpp"
#include "profile/tester_profile.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

struct MeasurementLog;
struct Measurement;
struct SweepSettings;
struct ValveTestSettings;
struct CalibrationSettings;

// What the link tells the operator and what of it the status line holds; the channel and the
// trace are told through `events`, with the program as their context, from start-up on.
struct LinkListener {
  // A modem-line wait on the status line or a plain line: what was told, what stood there
  // before and comes back when the wait is over, how much of the plain line it covered.
  struct ToldWait {
    std::string text;  // empty: nothing told (yet)
    std::string status_before;
    std::size_t plain_width = 0;
  } told;
  unsigned loan = 0;  // the status line lent while the port is away, 0 when not
  LinkEvents events;
};

// What start-up hands the program: the command line's settings and what was read for them.
struct ProgramInputs {
  // What start-up loads: the built-in setpoints, or those of --valve and --anode and the others.
  Setpoints start = built_in_setpoints();
  const SweepSettings* sweep = nullptr;              // --sweep: run once the screen is up
  const ValveTestSettings* test = nullptr;           // --test: the same, around the operating point
  const CalibrationSettings* calibration = nullptr;  // --calibrate: the profile measured
  // What the replies' fields are worth; a calibration puts the profile it found in its place.
  TesterProfile profile = default_tester_profile();
  std::string valve;  // --valve: the type on the socket, in every record
  // --label: which valve of the type it is (a serial number, a socket); a batch moves it on to
  // each next valve's.
  std::string label;
  MeasurementLog* log = nullptr;  // --log: one line for every measurement decoded
  // --test: where every test is kept, and the bench's own file that keeps it when the
  // inventory's server has gone away; what every kept test shares (its bench, its log, the
  // tester profile).
  Inventory* inventory = nullptr;
  std::string local_inventory;
  StoredTest kept_as;
  // --batch: after each test, with its all-off confirmed, the next valve's label is asked for.
  bool batch = false;
};

// What the run leaves for start-up's caller to say and to rank, once the terminal is given back.
struct ProgramOutcome {
  std::string report;  // what --test found: its figures and its verdict, for the standard output
  int verdict_status = 0;  // exit_status::valve_not_good after a test found it weak or bad
  std::string farewell;    // how a sweep ended, to be said again once the terminal is given back
  bool all_off_unconfirmed = false;  // a sweep ended without its all-off echoed as sent
  bool picture_lost = false;  // a sweep's --plot could not be written (the farewell says why)
  bool profile_lost = false;  // a calibration that wrote no profile (the farewell says why)
  int tests_not_kept = 0;     // tests kept neither in the inventory nor in the bench's own file
};

// Everything the program holds for the whole run, owned by the main cycle: what start-up
// handed it, what the run keeps as it goes, and what it leaves.
struct Program {
  Program(Io& io, Console& console, SerialChannel& channel) : session{io, console, channel} {}
  ProgramInputs inputs;
  Session session;
  Setpoints setpoints = built_in_setpoints();
  bool quit = false;
  SentFrame last_frame;  // what the measurement that comes back was made at
  long point = 0;        // the sweep's point being measured; 0 by hand
  LinkListener link;
  ProgramOutcome outcome;
};

// The channel opened, but there is no terminal to draw the console on (the keyboard or the
// screen is redirected). Only a fault at open can be reported that way.
struct NoTerminal {};

// Start-up, the main cycle and shutdown; every fault ends here through the report.
// Returns the exit status: 0 after F11, 1 after a fault, 130 after Ctrl+C in an entry.
// A terminating signal leaves as Signalled, for the caller to give the terminal back;
// NoTerminal leaves with the channel still open.
int run(Program& program);

// Keeps what the next frame carries, for the record of the measurement that answers it: the
// measurement was made at these setpoints, whatever the operator types meanwhile.
void record_frame(Program& program, const CommandCode& code);
// The record of a measurement, at the frame it answered, made once: written to the log when
// there is one (a record lost is said on the status line) and given back for the sweep.
LogRecord log_measurement(Program& program, const Measurement& measurement);

// One pass of the main cycle; false when the pass found nothing to do.
bool main_pass(Program& program);
void main_cycle(Program& program);

// The report of a fault or of a break, the channel closed and the key wait; the exit status.
int report_fault(Session& session, const Fault& fault);
int report_break(Session& session);
// What to do about a fault known by its name alone ("Out of memory"); empty for a name with no
// advice of its own.
std::string_view fault_advice(std::string_view message);

namespace exit_status {
inline constexpr int normal = 0;
inline constexpr int fault = 1;
inline constexpr int usage = 2;
inline constexpr int log_lost = 3;        // a normal end, but measurements shown are not in the log
inline constexpr int sweep_stopped = 4;   // a sweep without a terminal ended before its last point
inline constexpr int valve_not_good = 5;  // --test found the valve weak or bad
// --test's figures could not tell two verdicts apart: their scatter reaches across a level.
inline constexpr int valve_retest = 7;
// A sweep ended without its all-off echoed as sent: the tester may still hold its supplies on.
// It outranks every other status, a fault's included: a script must hear it first.
inline constexpr int all_off_unconfirmed = 6;
// --life found the cathode worse than the figures found the valve: good figures, but gm falls
// away at 90 % heater.
inline constexpr int life_worse = 8;
inline constexpr int break_out = 130;
inline constexpr int signal_base = 128;
}  // namespace exit_status

}  // namespace vosklar
