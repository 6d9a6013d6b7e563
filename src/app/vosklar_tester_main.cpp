// vosklar-tester: the simulated valve tester as a program of its own, at the far end of a
// pseudo-terminal (the console opens the slave path it prints) or of a real serial port
// (for a null-modem cable between two ports).
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "base/fault.hpp"
#include "link/line_trace.hpp"
#include "platform/cp437.hpp"
#include "platform/line_rescue.hpp"
#include "platform/monotonic_clock.hpp"
#include "platform/serial_device.hpp"
#include "platform/signals.hpp"
#include "platform/tester_line.hpp"
#include "tester/line_pacing.hpp"
#include "tester/tester.hpp"
#include "tester/tester_behaviour.hpp"

namespace {

using namespace vosklar;

namespace exit_code {
constexpr int normal = 0;
constexpr int failure = 1;
constexpr int usage = 2;
constexpr int trace_lost = 3;  // stopped as asked, but lines of the trace did not reach the disk
}  // namespace exit_code

constexpr int modem_poll_ms = 100;

// The tester at work on its line: what it owes the line and what it knows of the console.
struct Run {
  Run(TesterLine& line_, Tester& tester_) : line(line_), tester(tester_) {}
  TesterLine& line;
  Tester& tester;
  LinePacing pacing;
  LineTrace* trace = nullptr;
  bool dsr_seen = false;            // the console's DTR as last read, for the trace
  std::deque<TimedByte> unwritten;  // due, but the line would not take them yet
  bool rts_dropped = false;
  ConsoleWatch console;
  // A pseudo-terminal that nobody has open, as the last wait on the line found it; so it is
  // at the start, before any console has come (a console not yet come is not one gone).
  bool hung_up = true;
};

// How one step of the run ended: on to the next pass, or the program's end with a status.
using Outcome = std::optional<int>;

// Hands the line every byte that is due, as far as it takes them.
void write_due_bytes(Run& run, std::int64_t now) {
  for (const TimedByte& b : run.tester.take_due(run.pacing.released_by(now)))
    run.unwritten.push_back(b);
  while (!run.unwritten.empty()) {
    const TimedByte& b = run.unwritten.front();
    if (b.line_fault) send_line_break(run.line);
    const std::int64_t at_us = trace_now(run.trace);
    if (!write_line_byte(run.line, b.byte)) break;
    trace_sent(run.trace, b.byte, at_us);
    run.unwritten.pop_front();
  }
}

// A tester that drops CTS drops our RTS, which is the console's CTS over a null-modem cable.
void follow_tester_lines(Run& run, std::int64_t now) {
  const ModemLines lines = run.tester.modem_lines(now);
  if (!lines.cts && !run.rts_dropped) {
    drop_rts(run.line);
    run.rts_dropped = true;
  }
}

// Watches the console: its DTR (our DSR) on a real port, whether anybody has the path open on
// a pseudo-terminal. A console away for long has closed its port for good; one that opens it
// again meanwhile finds the tester there. Moves `wake` to the next look.
Outcome watch_console(Run& run, std::int64_t now, std::optional<std::int64_t>& wake) {
  bool there = !run.hung_up;
  if (run.line.real_port) {
    if (!run.line.has_modem_lines) return std::nullopt;
    const ModemLines lines = read_modem_lines(run.line);
    if (lines.dsr != run.dsr_seen) trace_lines(run.trace, lines);
    run.dsr_seen = lines.dsr;
    there = lines.dsr;
  }
  if (run.console.closed(there, now)) {
    std::fprintf(stderr, "vosklar-tester: the console has closed its port\n");
    trace_note(run.trace, "the console has closed its port");
    return exit_code::normal;
  }
  wake = earliest(wake, now + std::int64_t{modem_poll_ms} * 1000);
  return std::nullopt;
}

// Gives the tester what the console sent, each byte at the time the line delivers it.
Outcome take_incoming(Run& run) {
  std::uint8_t buffer[256];
  const LineRead read = read_line_bytes(run.line, buffer, sizeof buffer);
  const std::int64_t arrived = line_clock_us();
  if (read.gone) {
    std::fprintf(stderr, "vosklar-tester: the line has gone\n");
    return exit_code::failure;
  }
  trace_received(run.trace, buffer, read.count);
  for (std::size_t i = 0; i < read.count; ++i)
    run.tester.receive(buffer[i], run.pacing.heard_at(arrived));
  return std::nullopt;
}

// Sleeps until the line has bytes or room for ours, `wake` passes or a stop signal comes, then
// takes what arrived.
Outcome wait_for_line(Run& run, std::optional<std::int64_t> wake) {
  const LineEvent event = wait_for_tester_line(run.line, !run.unwritten.empty(), wake);
  run.hung_up = event == LineEvent::hung_up;
  switch (event) {
    case LineEvent::readable:
      return take_incoming(run);
    case LineEvent::gone:
      std::fprintf(stderr, "vosklar-tester: the line has gone\n");
      return exit_code::failure;
    case LineEvent::none:
    case LineEvent::hung_up:
      break;
  }
  return std::nullopt;
}

// Runs the tester on the line until a signal, the console's lasting absence on a real port,
// or the tester's going away.
int run(TesterLine& line, Tester& tester, int usb_latency_ms, LineTrace* trace) {
  Run run(line, tester);
  run.pacing.usb_tick_us = std::int64_t{usb_latency_ms} * 1000;
  run.pacing.pace_inbound = !line.real_port;
  run.trace = trace;
  while (tester_end_signal() == 0) {
    const std::int64_t now = line_clock_us();
    write_due_bytes(run, now);
    if (tester.is_gone(now) && run.unwritten.empty()) {
      std::fprintf(stderr, "vosklar-tester: gone\n");
      trace_note(run.trace, "the tester has gone");
      return exit_code::normal;
    }
    follow_tester_lines(run, now);
    std::optional<std::int64_t> next = tester.next_due_us();
    if (next) next = run.pacing.release_tick(*next);
    std::optional<std::int64_t> wake = earliest(next, tester.gone_at_us());
    if (const Outcome end = watch_console(run, now, wake)) return *end;
    if (const Outcome end = wait_for_line(run, wake)) return *end;
  }
  return exit_code::normal;
}

int run_tester(int argc, char** argv) {
  const ParsedOptions<TesterOptions> parsed =
      parse_tester_options(std::vector<std::string>(argv, argv + argc));
  if (const std::optional<int> status = answer_at_once("vosklar-tester", parsed, tester_help()))
    return *status;
  const TesterOptions& options = parsed.options;
  if (options.list_valves)
    return print_out("vosklar-tester", tester_valve_list()) ? exit_code::normal : output_refused;
  const TesterBehaviourInfo& info = behaviour_info(options.behaviour);
  if (options.device.empty() && (info.needs_modem_lines || info.needs_line_faults)) {
    std::fprintf(stderr,
                 "vosklar-tester: %.*s needs %s, which a pseudo-terminal does not have; "
                 "give a serial device\n",
                 static_cast<int>(info.name.size()), info.name.data(),
                 info.needs_modem_lines ? "modem lines" : "line faults");
    return exit_code::usage;
  }

  MonotonicClock trace_clock;  // the console stamps its trace by it too: the two merge
  LineTrace trace;
  if (!options.trace_path.empty()) {
    ignore_file_size_signal();
    if (const std::string error = open_trace(trace, options.trace_path, trace_clock);
        !error.empty()) {
      say_error("vosklar-tester", "cannot open the trace: " + error);
      return exit_code::usage;
    }
    trace.glyph = cp437_glyph_utf8;
  }

  catch_tester_signals();
  TesterLine line;
  try {
    line = options.device.empty()
               ? open_tester_pseudo_terminal()
               : open_tester_port(options.device, options.behaviour != TesterBehaviour::no_dsr);
  } catch (const Fault& fault) {
    say_error("vosklar-tester", fault.detail);
    return exit_code::failure;
  }
  // The console learns where to connect from this line alone: one that did not go out is a
  // tester nobody can reach.
  if (!line.real_port && !print_out("vosklar-tester", line.slave_path + "\n"))
    return exit_code::failure;
  Tester tester(options.behaviour, options.measure_time_us,
                worn_valve(*options.valve, options.emission_percent), options.noise_percent,
                default_tester_profile(), options.noise_seed, options.bench);
  int status = run(line, tester, options.usb_latency_ms, trace.is_open() ? &trace : nullptr);
  close_tester_line(line);
  close_trace(trace);
  if (const std::string lost = lost_trace_text(trace); !lost.empty()) {
    say_error("vosklar-tester", lost);
    if (status == exit_code::normal) status = exit_code::trace_lost;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run_tester(argc, argv);
  } catch (...) {
    // The system failing under the line (a std::system_error), memory that ran out, or a fault
    // of the program itself: a real port is given back as it was found, on this way out too.
    give_lines_back_now();
    report_escaped("vosklar-tester");
    return exit_code::failure;
  }
}
