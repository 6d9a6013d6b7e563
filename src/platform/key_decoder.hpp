#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/key_code.hpp"

namespace vosklar {

// Turns the bytes a terminal sends for keystrokes (xterm, tmux and the Linux console) into the
// PC's key codes: characters of the PC character set, and 1000 plus the scan code for the keys
// the PC reports as extended. Keys the PC keyboard swallows give 0 although they were taken.
class KeyDecoder {
 public:
  // How long a lone ESC waits for the rest of a sequence before it counts as the Esc key. Over
  // ssh the bytes of one function key can come tens of milliseconds apart, and an F9 taken for
  // Esc would reset the tester; a tenth of a second is still too short to feel. --esc-wait.
  static constexpr int default_esc_wait = 100;

  void set_esc_wait(int ms) { esc_wait_ = ms; }
  int esc_wait() const { return esc_wait_; }

  void feed(const std::uint8_t* bytes, std::size_t n, std::int64_t now_ms);
  // Takes one key: its code, or 0 when none is complete yet or the key was swallowed.
  KeyCode next(std::int64_t now_ms);
  // Takes the key whose first byte is waiting at once, complete or not: its code, or for a key
  // still undecided the byte it begins with (27 for Esc and the function keys); 0 when no new
  // key has begun. An undecided key is claimed: the bytes that complete it within the Esc
  // wait are dropped with it, and it ends no second wait.
  KeyCode take_interrupt(std::int64_t now_ms);
  // -1: nothing waits to be decoded. 0: `next` has a key now. Otherwise the milliseconds until
  // a started sequence (a lone ESC, a torn UTF-8 character) is decided without further bytes.
  int esc_wait_ms(std::int64_t now_ms) const;
  bool empty() const { return pending_.empty(); }
  void clear() {
    pending_.clear();
    claimed_ = false;
  }

 private:
  // The key at the front, if it can be told now: complete, or its Esc wait is over.
  bool decide_front(std::int64_t now_ms, KeyCode& code);

  std::string pending_;
  bool claimed_ = false;  // the key at the front of pending_ ended a wait before it was whole
  std::int64_t last_byte_ms_ = 0;
  int esc_wait_ = default_esc_wait;
};

}  // namespace vosklar
