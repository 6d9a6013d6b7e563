#include "link/session.hpp"

#include "link/serial_channel.hpp"

namespace vosklar {

KeyCode wait_for_key(Session& session) {
  for (;;) {
    if (const KeyCode key = session.io.read_key(); key != key::none) return key;
    pump(session.channel);
    session.io.wait(session.console, session.channel.port, -1);
  }
}

bool wait_for_byte_or_key(Session& session) {
  for (;;) {
    const KeyCode key = session.io.read_key();
    if (bytes_waiting(session.channel) != 0) return true;
    if (key != key::none) return false;
    session.io.wait(session.console, session.channel.port, -1);
  }
}

}  // namespace vosklar
