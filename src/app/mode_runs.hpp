#pragma once
#include <string>

#include "app/modes.hpp"
#include "app/options.hpp"
#include "inventory/inventory.hpp"

namespace vosklar {

// The run function of each mode (modes.cpp names which runs when): each takes the command line
// and what its mode read before it, and gives the program's exit status.
int list_ports(const ConsoleOptions& options, const ModeInputs& in);
int list_stock(const ConsoleOptions& options, const ModeInputs& in);
int list_valves(const ConsoleOptions& options, const ModeInputs& in);
int compare_logs(const ConsoleOptions& options, const ModeInputs& in);
int fit_log(const ConsoleOptions& options, const ModeInputs& in);
int plot_log(const ConsoleOptions& options, const ModeInputs& in);
int match_logs(const ConsoleOptions& options, const ModeInputs& in);
// The console on the tester's line, by hand, running a sweep, a valve's test or a calibration.
int run_console(const ConsoleOptions& options, const ModeInputs& in);

// What the runs share.
// Says what went wrong and gives the status of a command line that cannot run.
int fail(const std::string& what);
// The bench's own inventory file, where a test is kept when no other is named or the named
// server has gone away.
std::string local_inventory_file();
// The inventory the command line or the bench's config names, else the bench's own; opened and
// judged, or why not (said to the operator, the file left as it was).
InventoryOpening inventory_of(const ConsoleOptions& options);

}  // namespace vosklar
