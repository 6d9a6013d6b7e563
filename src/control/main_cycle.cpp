#include <array>

#include "console/console.hpp"
#include "control/program.hpp"
#include "link/command.hpp"
#include "link/reply.hpp"
#include "control/measurement_log.hpp"
#include "setpoints/setpoint_entry.hpp"

namespace vosklar {

namespace {

void enter(Program& program, KeyCode key) {
  edit_setpoint(program, static_cast<Supply>(key - key::f1));
}

void command(Program& program, KeyCode key) { send_command(program, command_code_for(key)); }

void quit(Program& program, KeyCode) { program.quit = true; }

void reset(Program& program, KeyCode) { send_reset(program); }

struct Binding {
  KeyCode key;
  void (*action)(Program&, KeyCode);
};

// Every key not listed here, 0 included, does nothing.
constexpr std::array<Binding, 12> dispatch_table{{
    {key::f1, enter},
    {key::f2, enter},
    {key::f3, enter},
    {key::f4, enter},
    {key::f5, command},
    {key::f6, command},
    {key::f7, command},
    {key::f8, command},
    {key::f9, command},
    {key::f10, command},
    {key::f11, quit},
    {key::escape, reset},
}};

void dispatch(Program& program, KeyCode key) {
  for (const Binding& binding : dispatch_table)
    if (binding.key == key) return binding.action(program, key);
}

// A measurement on the screen that is not in the log must be known while it can still be
// taken again.
void warn_of_lost_record(Program& program) {
  program.io.set_status(lost_records_text(*program.log));
}

void take_reply(Program& program) {
  const std::string reply = receive_reply(program);
  const auto measurement = decode_reply(program.console, reply);
  if (measurement && program.log &&
      !append_measurement(*program.log, program.last_frame, *measurement))
    warn_of_lost_record(program);
}

void start_up(Program& program) {
  open(program.channel);
  if (program.io.redirected()) throw NoTerminal{};
  program.setpoints = built_in_setpoints();
  set_colours(program.console, colour::yellow, colour::blue);
  clear(program.console);
  draw_screen(program.console);
  program.quit = false;
}

}  // namespace

KeyCode wait_for_key(Program& program) {
  for (;;) {
    if (const KeyCode key = program.io.read_key(); key != key::none) return key;
    pump(program.channel);
    program.io.wait(program.console, program.channel.port, -1);
  }
}

bool wait_for_byte_or_key(Program& program) {
  for (;;) {
    const KeyCode key = program.io.read_key();
    if (bytes_waiting(program.channel) != 0) return true;
    if (key != key::none) return false;
    program.io.wait(program.console, program.channel.port, -1);
  }
}

bool main_pass(Program& program) {
  show_setpoints(program.console, program.setpoints, program.code_texts);
  const KeyCode key = program.io.read_key();
  if (key != key::none) dispatch(program, key);
  // Also in the pass that read F11, so that a reply already on its way is still shown.
  if (bytes_waiting(program.channel) != 0) {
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
      program.io.wait(program.console, program.channel.port, -1);
}

int run(Program& program) {
  try {
    start_up(program);
    main_cycle(program);
    close(program.channel);
    program.io.show(program.console);
    return exit_status::normal;
  } catch (const Fault& fault) {
    return report_fault(program, fault);
  } catch (const BreakRequest&) {
    return report_break(program);
  }
}

}  // namespace vosklar
