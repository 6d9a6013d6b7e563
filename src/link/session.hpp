#pragma once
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
};

// Waits for a key, keeping the receive side of the channel drained meanwhile.
KeyCode wait_for_key(Session& session);
// Waits until a received byte is waiting (true) or a key was pressed (false; the key is dropped).
bool wait_for_byte_or_key(Session& session);

}  // namespace vosklar
