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
void emit(Session& session, std::string_view text) {
  if (session.console.cleared && !session.io.redirected())
    write(session.console, text);
  else
    session.io.write_plain(printable(text));
}

void emit_line_break(Session& session) {
  if (session.console.cleared && !session.io.redirected())
    line_break(session.console);
  else
    session.io.write_plain(session.io.redirected() ? "\n" : "\r\n");
}

int finish(Session& session, int status) {
  close(session.channel);
  if (!session.io.redirected()) {
    emit_line_break(session);
    emit(session, key_prompt);
    session.io.show(session.console);
    session.io.sleep_ms(pause_before_key_wait_ms);
    session.io.flush_keys();
    while (session.io.read_key() == key::none) session.io.wait(session.console, nullptr, -1);
    emit_line_break(session);
  }
  session.console.cursor_visible = false;
  session.io.show(session.console);
  return status;
}

}  // namespace

int report_fault(Session& session, const Fault& fault) {
  emit_line_break(session);
  emit(session, fault.message);
  emit(session, " in module ");
  emit(session, module_name);
  emit(session, " at address ");
  emit(session, format_place(fault.place));
  emit_line_break(session);
  if (!fault.detail.empty()) {
    emit(session, fault.detail);
    emit_line_break(session);
  }
  return finish(session, exit_status::fault);
}

int report_break(Session& session) {
  session.io.flush_keys();
  emit(session, "*Break*");
  return finish(session, exit_status::break_out);
}

}  // namespace vosklar
