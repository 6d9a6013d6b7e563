#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "base/commands.hpp"
#include "base/serial_port.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "console/screen_layout.hpp"
#include "control/calibration_run.hpp"
#include "control/program.hpp"
#include "control/sweep_run.hpp"
#include "control/valve_test_run.hpp"
#include "entry/setpoint_entry.hpp"
#include "entry/setpoint_rows.hpp"
#include "link/command.hpp"
#include "link/line_trace.hpp"
#include "link/reply.hpp"
#include "link/session.hpp"
#include "log/measurement_log.hpp"

namespace vosklar {

namespace {

void enter(Program& program, KeyCode key) {
  edit_setpoint(program.session, program.setpoints, static_cast<Supply>(key - key::f1));
}

// Once the operator talks to the tester by hand, how the sweep ended is history: the status
// line no longer says it (standard error does, at the end), and its family leaves the screen.
void forget_the_sweep(Program& program) {
  drop_picture(program.session.console);
  if (!program.outcome.farewell.empty() &&
      program.session.io.status() == printable(program.outcome.farewell))
    program.session.io.set_status("");
}

// While the port is away a command key goes nowhere: the status line says so.
bool no_port(Program& program) {
  const SerialChannel& channel = program.session.channel;
  if (!channel.away) return false;
  program.session.io.set_status(printable(
      "No port: waiting for it to come back (F11 or Ctrl+Q ends): " + channel.port->name()));
  return true;
}

// A frame cut short may leave part of it in the tester, which the next frame's characters would
// complete into a command nobody sent: the operator is told, and the tester is reset before
// the next command goes out.
constexpr std::string_view part_held_text =
    "The tester may hold part of a frame: reset by Esc or before the next command";

void tell_part_held(Program& program) {
  Io& io = program.session.io;
  if (program.session.channel.out_of_step)
    io.set_status(part_held_text);
  else if (io.status() == part_held_text)
    io.set_status("");
}

void command(Program& program, const Command& sent) {
  if (no_port(program)) return;
  forget_the_sweep(program);
  const CommandCode code(sent.code);
  record_frame(program, code);
  send_command(program.session, code, code_texts(program.last_frame.codes));
  tell_part_held(program);
}

void quit(Program& program, KeyCode) { program.quit = true; }

// After a frame cut short the reset goes out in step, whatever the tester still sends of it.
void reset(Program& program, KeyCode) {
  if (no_port(program)) return;
  forget_the_sweep(program);
  SerialChannel& channel = program.session.channel;
  if (channel.out_of_step)
    bring_in_step(channel);
  else
    send_reset(channel);
  tell_part_held(program);
}

struct Binding {
  KeyCode key;
  void (*action)(Program&, KeyCode);
};

// Every key not listed here or among the commands, 0 included, does nothing. Ctrl+Q ends the
// program as F11 does, for the desktop terminals that keep F11 for themselves (full screen).
constexpr std::array<Binding, 7> dispatch_table{{
    {key::f1, enter},
    {key::f2, enter},
    {key::f3, enter},
    {key::f4, enter},
    {key::f11, quit},
    {key::ctrl('Q'), quit},
    {key::escape, reset},
}};

void dispatch(Program& program, KeyCode key) {
  if (const Command* sent = command_for_key(key)) return command(program, *sent);
  for (const Binding& binding : dispatch_table)
    if (binding.key == key) return binding.action(program, key);
}

// A measurement on the screen that is not in the log must be known while it can still be
// taken again.
void take_reply(Program& program) {
  const ReplyFrame reply = receive_reply(program.session);
  const std::optional<Measurement> measurement = decode_reply(reply);
  if (!measurement) return;
  show_measurement(program.session.console, *measurement);
  log_measurement(program, *measurement);
}

// The longest plain line the modem-line wait writes before the screen is taken: it is
// rewritten in place, so it must not wrap on a terminal of 80 columns.
constexpr std::size_t plain_line_width = 79;

std::string line_wait_text(const LineWait& wait, const std::string& port_name) {
  std::string text = "Waiting for the tester's " + std::string(wait.line);
  if (wait.before.empty())
    text += " on " + port_name;
  else
    text += " before " + std::string(wait.before);
  text += ": " + std::to_string(std::max(1, (wait.left_ms + 999) / 1000)) + " s left";
  return text;
}

using ToldWait = LinkListener::ToldWait;

// Tells the operator about a modem-line wait that goes on: on the status line once the screen
// is the program's, on a plain line rewritten in place before that.
void tell_line_wait(Session& session, const LineWait& wait, ToldWait& told) {
  Io& io = session.io;
  const bool on_screen = session.console.cleared();
  if (wait.over) {
    if (told.text.empty()) return;
    told.text.clear();
    if (on_screen)
      io.set_status(told.status_before);
    else
      io.write_plain("\r\n");
    return;
  }
  if (wait.waited_ms < quiet_wait_ms || io.redirected()) return;
  std::string text = line_wait_text(wait, session.channel.port->name());
  if (text == told.text) return;
  if (told.text.empty()) told.status_before = io.status();
  told.text = text;
  if (on_screen) {
    io.set_status(text);
    io.show(session.console);
  } else {
    // Rewritten whole: a shorter count ("9 s left" after "10 s left") would leave the longer
    // one's last character behind.
    text.resize(std::min(text.size(), plain_line_width));
    const std::size_t width = text.size();
    if (told.plain_width > width) text.append(told.plain_width - width, ' ');
    told.plain_width = width;
    io.write_plain("\r" + text);
  }
}

// --reconnect: while the port is away the status line says so, and what stood there before
// comes back with the port. The port's name comes last: a /dev/serial/by-id name is long, and
// what the operator must know first is that the console waits.
// Headless only a sweep runs, and it says itself that it waits: the lines there are its own,
// and no key ends anything.
void tell_port_change(Session& session, const PortChange& change, unsigned& loan) {
  Io& io = session.io;
  if (io.redirected()) {
    if (change.kind == PortChange::Kind::refused)
      io.set_status(printable("port back but not taken; waiting: " + change.detail));
    return;
  }
  switch (change.kind) {
    case PortChange::Kind::gone:
    case PortChange::Kind::refused: {
      std::string text =
          change.kind == PortChange::Kind::gone
              ? printable("Port gone; waiting for it to come back (F11 or Ctrl+Q ends): " +
                          session.channel.port->name())
              : printable("Port back but not taken; waiting (F11 or Ctrl+Q ends): " +
                          change.detail);
      if (loan == 0)
        loan = lend_status(session, std::move(text));
      else
        change_loan(session, loan, std::move(text));
      break;
    }
    case PortChange::Kind::back:
      give_back_status(session, loan);
      loan = 0;
      break;
  }
  if (session.console.cleared()) show_now(session);
}

void line_wait_heard(const LineWait& wait, void* context) {
  Program& program = *static_cast<Program*>(context);
  tell_line_wait(program.session, wait, program.link.told);
}

void port_change_heard(const PortChange& change, void* context) {
  Program& program = *static_cast<Program*>(context);
  tell_port_change(program.session, change, program.link.loan);
}

// Said on the status line at once, as a measurement the log lost is.
void trace_lost_heard(const std::string& what, void* context) {
  static_cast<Program*>(context)->session.io.set_status(what);
}

void listen_to_link(Program& program) {
  program.link = {};
  program.link.events = {line_wait_heard, port_change_heard, trace_lost_heard, &program};
  SerialChannel& channel = program.session.channel;
  channel.events = &program.link.events;
  if (channel.trace) channel.trace->events = &program.link.events;
}

void start_up(Program& program) {
  listen_to_link(program);
  open(program.session.channel);
  // An earlier run may have left the tester holding part of a frame, or its supplies on.
  bring_in_step(program.session.channel);
  // A sweep can run with no one to watch it; the console by hand cannot.
  if (program.session.io.redirected() && !program.inputs.sweep && !program.inputs.test &&
      !program.inputs.calibration)
    throw NoTerminal{};
  program.setpoints = program.inputs.start;
  set_colours(program.session.console, colour::yellow, colour::blue);
  clear(program.session.console);
  draw_screen(program.session.console);
  program.quit = false;
}

}  // namespace

void record_frame(Program& program, const CommandCode& code) {
  program.last_frame = sent_frame(code, program.setpoints, program.point);
}

LogRecord log_measurement(Program& program, const Measurement& measurement) {
  LogRecord record =
      record_of(program.last_frame, measurement, local_time_iso8601(), program.inputs.profile);
  record.valve = program.inputs.valve;
  record.label = program.inputs.label;
  if (program.inputs.log && !append_record(*program.inputs.log, record))
    program.session.io.set_status(lost_records_text(*program.inputs.log));
  return record;
}

bool main_pass(Program& program) {
  show_setpoints(program.session.console, program.setpoints);
  const KeyCode key = take_key(program.session);
  if (key != key::none) dispatch(program, key);
  // Also in the pass that read F11, so that a reply already on its way is still shown.
  if (bytes_waiting(program.session.channel) != 0) {
    // While the tester holds part of a frame it owes no reply: what comes is the late echo of
    // the character cut short, and a reply wait would swallow the key that resets it.
    if (program.session.channel.out_of_step)
      discard_received(program.session.channel);
    else
      take_reply(program);
    return true;
  }
  return key != key::none;
}

// The cycle of the instrument spins; here a pass that found nothing to do sleeps until a key
// or a byte may be there, which answers just as fast and leaves the processor alone.
void main_cycle(Program& program) {
  while (!program.quit)
    if (!main_pass(program) && !program.quit)
      program.session.io.wait(program.session.console, program.session.channel.port, -1);
}

int run(Program& program) {
  try {
    start_up(program);
    if (program.inputs.sweep || program.inputs.test || program.inputs.calibration) {
      SweepEnd end = SweepEnd::completed;
      if (program.inputs.calibration) {
        end = calibrate_and_write(program);
      } else if (program.inputs.test) {
        const TestKept kept = test_and_keep(program);
        end = kept.sweep.end;
        if (program.inputs.batch && !program.session.io.redirected()) run_batch(program, kept);
      } else {
        SweepResult result;
        run_sweep(program, *program.inputs.sweep, result);
        end = result.end;
      }
      // From a script the program ends with the sweep; on the console the operator goes on.
      if (program.session.io.redirected()) {
        close(program.session.channel);
        if (program.outcome.all_off_unconfirmed) return exit_status::all_off_unconfirmed;
        if (end != SweepEnd::completed) return exit_status::sweep_stopped;
        return program.outcome.verdict_status;
      }
    }
    main_cycle(program);
    close(program.session.channel);
    program.session.io.show(program.session.console);
    return program.outcome.all_off_unconfirmed ? exit_status::all_off_unconfirmed
                                               : program.outcome.verdict_status;
  } catch (const Fault& fault) {
    // A fault that ended a sweep before its all-off was confirmed (a device gone) leaves the
    // tester as it was: that is what the status must say, not the fault alone.
    const int status = report_fault(program.session, fault);
    return program.outcome.all_off_unconfirmed ? exit_status::all_off_unconfirmed : status;
  } catch (const std::bad_alloc&) {
    // Raised by the library, not where the fault happened: the report names this place.
    return report_fault(program.session, Fault(fault_text::out_of_memory,
                                               fault_place({__builtin_FILE(), __builtin_LINE()})));
  } catch (const BreakRequest&) {
    return report_break(program.session);
  }
}

}  // namespace vosklar
