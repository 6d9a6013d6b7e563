#pragma once
#include <cstdint>
#include <string_view>

#include "base/io.hpp"
#include "base/key_code.hpp"

namespace vosklar {

struct Console;
struct SerialChannel;

// What a conversation with the operator and the tester needs: the keyboard and the screen, the
// console drawn on it, and the channel to the tester. The main cycle holds one for the whole
// run; the parts below it take it in place of the main cycle's own record.
struct Session {
  Io& io;
  Console& console;
  SerialChannel& channel;
  KeyCode interrupting_key = key::none;  // the key that last cut a wait for a byte short
};

// One key if one is waiting (0 if none), also into the line trace beside the bytes it caused.
KeyCode take_key(Session& session);

// Waits for a key, keeping the receive side of the channel drained meanwhile.
KeyCode wait_for_key(Session& session);
// A wait that has lasted this long says on the status line what it waits for: by then the
// operator has seen that nothing moves, and the one-second waits of the modem lines still have
// half their time to show it.
inline constexpr int quiet_wait_ms = 500;

// Waits until a received byte is waiting (true), a key was pressed (false; the key is dropped
// and kept in interrupting_key) or the clock reached deadline_ms (false; -1: no deadline, as
// for the operator at the keys, who ends any wait with a key). A wait that goes on says on the
// status line that it waits for `waiting_for` ("the echo of character 5 of 18") and that any
// key interrupts it, then gives back what stood there.
bool wait_for_byte_or_key(Session& session, std::string_view waiting_for = {},
                          std::int64_t deadline_ms = -1);

}  // namespace vosklar
