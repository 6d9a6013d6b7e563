#include <string>
#include <string_view>

#include "console/console.hpp"
#include "control/program.hpp"

namespace vosklar {

namespace {

constexpr std::string_view module_name = "VOSKLAR2";
constexpr std::string_view key_prompt = "Hit any key to return to system";
// The instrument paused a moment before the key wait, so that a key still bouncing from the
// one that caused the fault does not answer the prompt.
constexpr int pause_before_key_wait_ms = 200;

// A device path or a system message comes from outside: on the bare terminal no byte of it may
// act as a control character.
std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

// The report goes where the operating system's standard output shows: the console once the
// program has taken the screen over, the terminal as it was found before that, or the file or
// pipe the output was redirected to.
void emit(Program& program, std::string_view text) {
  if (program.console.cleared && !program.io.redirected())
    write(program.console, text);
  else
    program.io.write_plain(printable(text));
}

void emit_break(Program& program) {
  if (program.console.cleared && !program.io.redirected())
    line_break(program.console);
  else
    program.io.write_plain(program.io.redirected() ? "\n" : "\r\n");
}

int finish(Program& program, int status) {
  close(program.channel);
  if (!program.io.redirected()) {
    emit_break(program);
    emit(program, key_prompt);
    program.io.show(program.console);
    program.io.sleep_ms(pause_before_key_wait_ms);
    program.io.flush_keys();
    while (program.io.read_key() == key::none) program.io.wait(program.console, nullptr, -1);
    emit_break(program);
  }
  program.console.cursor_visible = false;
  program.io.show(program.console);
  return status;
}

}  // namespace

int report_fault(Program& program, const Fault& fault) {
  emit_break(program);
  emit(program, fault.message);
  emit(program, " in module ");
  emit(program, module_name);
  emit(program, " at address ");
  emit(program, format_place(fault.place));
  emit_break(program);
  if (!fault.detail.empty()) {
    emit(program, fault.detail);
    emit_break(program);
  }
  return finish(program, exit_status::fault);
}

int report_break(Program& program) {
  program.io.flush_keys();
  emit(program, "*Break*");
  return finish(program, exit_status::break_out);
}

}  // namespace vosklar
