// vosklar: the operator console of the valve tester.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "control/measurement_log.hpp"
#include "control/program.hpp"
#include "link/serial_channel.hpp"
#include "platform/port_list.hpp"
#include "platform/serial_device.hpp"
#include "platform/terminal.hpp"
#include "tester/simulated_port.hpp"
#include "tester/tester_behaviour.hpp"

namespace {

using namespace vosklar;

constexpr const char* default_port = "/dev/ttyS0";  // the PC's first serial port
constexpr int unknown_terminal_rows = 25;
constexpr const char* version_text = "vosklar 2.0.0\n";

struct Options {
  std::string port = default_port;
  bool port_given = false;
  std::optional<TesterBehaviour> simulate;
  std::string log_path;
  bool help = false;
  bool version = false;
  bool list_ports = false;
};

void print_usage(std::FILE* to) {
  std::fputs(
      "usage: vosklar [--port DEVICE | --simulate[=BEHAVIOUR]] [--log FILE]\n"
      "       vosklar --list-ports | --help | --version\n"
      "\n"
      "The operator console of the valve tester on a serial line (2400 baud, 8N1).\n"
      "Needs a terminal of 80 columns and at least 39 rows (43 or 50 as on the PC).\n"
      "\n"
      "  --port DEVICE        the tester's serial port (default /dev/ttyS0)\n"
      "  --simulate[=NAME]    talk to a simulated tester inside the program\n"
      "  --log FILE           append one CSV line for every measurement decoded\n"
      "  --list-ports         print the serial ports this system has and exit\n"
      "  --help, --version    print this or the version and exit\n"
      "\n"
      "Keys: F1-F4 enter the anode, screen, grid and filament setpoints; F5-F10 send the\n"
      "commands; Esc resets the tester; F11 ends the program.\n"
      "\n"
      "Simulated tester behaviours:\n",
      to);
  for (const TesterBehaviourInfo& info : tester_behaviours())
    std::fprintf(to, "  %-12.*s %.*s\n", static_cast<int>(info.name.size()), info.name.data(),
                 static_cast<int>(info.summary.size()), info.summary.data());
}

[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "vosklar: %s\n", what.c_str());
  print_usage(stderr);
  std::exit(exit_status::usage);
}

// "--name=value" or "--name value"; empty when the argument is not this option.
std::optional<std::string> option_value(int argc, char** argv, int& i, std::string_view name) {
  const std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
    return std::string(argv[++i]);
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=')
    return std::string(arg.substr(name.size() + 1));
  return std::nullopt;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--list-ports") {
      options.list_ports = true;
    } else if (arg == "--simulate") {
      options.simulate = TesterBehaviour::normal;
    } else if (arg.starts_with("--simulate=")) {
      const std::string_view name = arg.substr(std::strlen("--simulate="));
      options.simulate = parse_tester_behaviour(name);
      if (!options.simulate) usage_error("no such simulated tester behaviour: " + std::string(name));
    } else if (auto port = option_value(argc, argv, i, "--port")) {
      if (port->empty()) usage_error("--port needs a device");
      options.port = *port;
      options.port_given = true;
    } else if (auto log = option_value(argc, argv, i, "--log")) {
      if (log->empty()) usage_error("--log needs a file");
      options.log_path = *log;
    } else if (arg.starts_with("-")) {
      usage_error("unknown option " + std::string(arg));
    } else {
      usage_error("unexpected argument " + std::string(arg));
    }
  }
  if (options.port_given && options.simulate)
    usage_error("--port and --simulate exclude each other");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (options.help) {
    print_usage(stdout);
    return exit_status::normal;
  }
  if (options.version) {
    std::fputs(version_text, stdout);
    return exit_status::normal;
  }
  if (options.list_ports) {
    std::fputs(format_port_list(list_serial_ports()).c_str(), stdout);
    return exit_status::normal;
  }

  MeasurementLog log;
  if (!options.log_path.empty()) {
    // Past a file-size limit a write is refused like one to a full disk, and counted as lost,
    // instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    if (const std::string error = open_log(log, options.log_path); !error.empty()) {
      std::fprintf(stderr, "vosklar: cannot open the log: %s\n", error.c_str());
      return exit_status::usage;
    }
  }

  // Without a terminal the port is still opened first, so that a fault there is reported on the
  // redirected output; then the program ends, having no screen to draw on.
  TerminalIo terminal(0, 1);
  if (terminal.is_terminal()) terminal.take_over();

  std::unique_ptr<SerialPort> port;
  if (options.simulate)
    port = make_simulated_port(terminal, *options.simulate);
  else
    port = std::make_unique<SerialDevice>(options.port);

  // The console keeps the height the terminal had at start, as the PC's text mode did.
  Console console = make_console(terminal.rows() > 0 ? terminal.rows() : unknown_terminal_rows);
  SerialChannel channel = make_channel(*port, terminal);
  Program program{terminal, console, channel};
  if (log.is_open()) program.log = &log;

  int status = exit_status::fault;
  try {
    status = run(program);
  } catch (const NoTerminal&) {
    close(channel);
    std::fputs("vosklar: the console needs a terminal on its standard input and output\n", stderr);
    return exit_status::usage;
  } catch (const Signalled& signalled) {
    close(channel);
    status = exit_status::signal_base + signalled.signal_number;
  } catch (const std::exception& error) {
    close(channel);
    terminal.give_back();
    std::fprintf(stderr, "vosklar: %s\n", error.what());
    return exit_status::fault;
  }
  terminal.give_back();
  if (log.lost > 0) {
    std::fprintf(stderr, "vosklar: %s\n", lost_records_text(log, true).c_str());
    if (status == exit_status::normal) status = exit_status::log_lost;
  }
  return status;
}
