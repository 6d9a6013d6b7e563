#pragma once
#include <cstddef>
#include <string>

#include "base/key_code.hpp"

namespace vosklar {

// The line the operator is typing, in PC character codes, and where the next key goes.
struct LineEditor {
  std::string line;  // at most max_line_length characters
  std::size_t cursor = 0;
  bool insert = false;  // every entry starts in overwrite mode
};

inline constexpr std::size_t max_line_length = 255;

// What a key asks of the entry beyond the change to the line.
struct EditOutcome {
  bool accept = false;     // Enter: the line is done
  bool break_out = false;  // Ctrl+C: the operator ends the program
  bool beep = false;
};

// Applies one key to the line. Keys that mean nothing to the entry leave it as it was.
EditOutcome edit_key(LineEditor& editor, KeyCode key);

}  // namespace vosklar
