#include "link/session.hpp"

#include <algorithm>
#include <string>

#include "link/serial_channel.hpp"

namespace vosklar {

KeyCode wait_for_key(Session& session) {
  for (;;) {
    if (const KeyCode key = session.io.read_key(); key != key::none) return key;
    pump(session.channel);
    session.io.wait(session.console, session.channel.port, -1);
  }
}

bool wait_for_byte_or_key(Session& session, std::string_view waiting_for,
                          std::int64_t deadline_ms) {
  const std::int64_t start = session.io.now_ms();
  bool told = false;
  std::string status_before;
  bool byte = false;
  session.interrupting_key = key::none;
  for (;;) {
    const KeyCode key = session.io.read_key();
    if (bytes_waiting(session.channel) != 0) {
      byte = true;
      break;
    }
    if (key != key::none) {
      session.interrupting_key = key;
      break;
    }
    int timeout_ms = -1;
    if (!told && !waiting_for.empty()) {
      const std::int64_t waited = session.io.now_ms() - start;
      if (waited >= quiet_wait_ms) {
        status_before = session.io.status();
        session.io.set_status("Waiting for " + std::string(waiting_for) + "; any key interrupts");
        told = true;
      } else {
        timeout_ms = static_cast<int>(quiet_wait_ms - waited);
      }
    }
    if (deadline_ms >= 0) {
      const std::int64_t left = deadline_ms - session.io.now_ms();
      if (left <= 0) break;
      timeout_ms = timeout_ms < 0 ? static_cast<int>(left)
                                  : std::min(timeout_ms, static_cast<int>(left));
    }
    session.io.wait(session.console, session.channel.port, timeout_ms);
  }
  if (told) session.io.set_status(status_before);
  return byte;
}

}  // namespace vosklar
