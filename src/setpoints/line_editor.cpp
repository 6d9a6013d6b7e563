#include "setpoints/line_editor.hpp"

#include <algorithm>
#include <array>

namespace vosklar {
namespace {

constexpr std::size_t tab_width = 8;

EditOutcome beep() { return {false, false, true}; }

bool is_word_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

EditOutcome put_character(LineEditor& editor, KeyCode key) {
  const char c = static_cast<char>(static_cast<unsigned char>(key));
  if (editor.insert || editor.cursor == editor.line.size()) {
    if (editor.line.size() >= max_line_length) return beep();
    editor.line.insert(editor.cursor, 1, c);
  } else {
    editor.line[editor.cursor] = c;
  }
  ++editor.cursor;
  return {};
}

EditOutcome accept(LineEditor&, KeyCode) { return {true, false, false}; }

EditOutcome break_out(LineEditor&, KeyCode) { return {false, true, false}; }

EditOutcome refuse(LineEditor&, KeyCode) { return beep(); }

EditOutcome nothing(LineEditor&, KeyCode) { return {}; }

EditOutcome rub_out(LineEditor& editor, KeyCode) {
  if (editor.cursor > 0) {
    editor.line.erase(--editor.cursor, 1);
  } else if (!editor.line.empty()) {
    editor.line.erase(0, 1);
  }
  return {};
}

EditOutcome delete_under_cursor(LineEditor& editor, KeyCode) {
  if (editor.cursor < editor.line.size()) editor.line.erase(editor.cursor, 1);
  return {};
}

EditOutcome cursor_left(LineEditor& editor, KeyCode) {
  if (editor.cursor > 0) --editor.cursor;
  return {};
}

// Past the last character the cursor takes a blank with it, so the line can be spaced out.
EditOutcome cursor_right(LineEditor& editor, KeyCode) {
  if (editor.cursor == editor.line.size()) {
    if (editor.line.size() >= max_line_length) return beep();
    editor.line += ' ';
  }
  ++editor.cursor;
  return {};
}

EditOutcome line_start(LineEditor& editor, KeyCode) {
  editor.cursor = 0;
  return {};
}

EditOutcome line_end(LineEditor& editor, KeyCode) {
  editor.cursor = editor.line.size();
  return {};
}

// To the start of the word before the cursor, or of the line when there is none.
EditOutcome word_left(LineEditor& editor, KeyCode) {
  const std::string& line = editor.line;
  std::size_t at = editor.cursor;
  while (at > 0 && !is_word_character(line[at - 1])) --at;
  while (at > 0 && is_word_character(line[at - 1])) --at;
  editor.cursor = at;
  return {};
}

// To the start of the next word, or to the end of the line when there is none.
EditOutcome word_right(LineEditor& editor, KeyCode) {
  const std::string& line = editor.line;
  std::size_t at = editor.cursor;
  while (at < line.size() && is_word_character(line[at])) ++at;
  while (at < line.size() && !is_word_character(line[at])) ++at;
  editor.cursor = at;
  return {};
}

EditOutcome erase_to_end(LineEditor& editor, KeyCode) {
  editor.line.erase(editor.cursor);
  return {};
}

EditOutcome erase_line(LineEditor& editor, KeyCode) {
  editor.line.clear();
  editor.cursor = 0;
  return {};
}

// Blanks to the next tab stop, inserted or overwriting like typed ones; all or none of them.
EditOutcome tab_to_next_stop(LineEditor& editor, KeyCode) {
  const std::size_t blanks = tab_width - editor.cursor % tab_width;
  const std::size_t stop = editor.cursor + blanks;
  const std::size_t length =
      editor.insert ? editor.line.size() + blanks : std::max(editor.line.size(), stop);
  if (length > max_line_length) return beep();
  if (editor.insert) {
    editor.line.insert(editor.cursor, blanks, ' ');
  } else {
    editor.line.resize(length, ' ');
    editor.line.replace(editor.cursor, blanks, blanks, ' ');
  }
  editor.cursor = stop;
  return {};
}

EditOutcome toggle_insert(LineEditor& editor, KeyCode) {
  editor.insert = !editor.insert;
  return {};
}

using KeyAction = EditOutcome (*)(LineEditor&, KeyCode);

struct KeyBinding {
  KeyCode first;
  KeyCode last;
  KeyAction action;
  bool ends_insert;  // moving about or erasing puts the editor back into overwrite mode
};

constexpr KeyBinding binding(KeyCode code, KeyAction action, bool ends_insert = false) {
  return {code, code, action, ends_insert};
}

constexpr KeyBinding codes(KeyCode first, KeyCode last, KeyAction action) {
  return {first, last, action, false};
}

constexpr KeyBinding scan_codes(int first, int last, KeyAction action) {
  return codes(key::scan(first), key::scan(last), action);
}

constexpr bool ends_insert = true;

// The first binding that holds the key decides; a key in none of them does nothing.
constexpr std::array key_bindings{
    binding(key::ctrl_c, break_out),
    binding(key::enter, accept, ends_insert),
    binding(key::backspace, rub_out),
    binding(key::del, delete_under_cursor),
    binding(key::left, cursor_left, ends_insert),
    binding(key::ctrl(']'), cursor_left, ends_insert),
    binding(key::right, cursor_right, ends_insert),
    binding(key::ctrl('\\'), cursor_right, ends_insert),
    binding(key::home, line_start, ends_insert),
    binding(key::ctrl('K'), line_start, ends_insert),
    binding(key::end, line_end, ends_insert),
    binding(key::ctrl('N'), line_end, ends_insert),
    binding(key::ctrl_left, word_left, ends_insert),
    binding(key::ctrl('B'), word_left, ends_insert),
    binding(key::ctrl_right, word_right, ends_insert),
    binding(key::ctrl('F'), word_right, ends_insert),
    binding(key::ctrl_end, erase_to_end, ends_insert),
    binding(key::ctrl('E'), erase_to_end, ends_insert),
    binding(key::escape, erase_line, ends_insert),
    binding(key::ctrl('U'), erase_line, ends_insert),
    binding(key::tab, tab_to_next_stop),
    binding(key::insert, toggle_insert),
    binding(key::ctrl('R'), toggle_insert),

    // Control characters that stand in the line as their glyphs.
    binding(key::ctrl('A'), put_character),
    binding(key::ctrl('D'), put_character),
    codes(key::ctrl('O'), key::ctrl('Q'), put_character),
    binding(key::ctrl('S'), put_character),
    codes(key::ctrl('V'), key::ctrl('Z'), put_character),
    codes(32, 255, put_character),  // printable, 127 and the upper half of the PC set

    binding(key::ctrl('G'), refuse),
    binding(key::ctrl('L'), refuse),
    binding(key::ctrl('^'), refuse),
    binding(key::ctrl('_'), refuse),
    binding(key::up, refuse),
    binding(key::down, refuse),
    binding(key::page_up, refuse),
    binding(key::page_down, refuse),
    binding(key::ctrl_home, refuse),
    binding(key::ctrl_page_up, refuse),
    binding(key::ctrl_page_down, refuse),
    binding(key::shift_tab, refuse),
    scan_codes(scan_code::alt_q, scan_code::alt_p, refuse),
    scan_codes(scan_code::alt_a, scan_code::alt_l, refuse),
    scan_codes(scan_code::alt_z, scan_code::alt_m, refuse),
    scan_codes(scan_code::alt_1, scan_code::alt_0, refuse),
    scan_codes(scan_code::shift_f1, scan_code::alt_f10, refuse),   // F1-F10 with a modifier
    scan_codes(scan_code::shift_f11, scan_code::alt_f12, refuse),  // F11, F12 with a modifier

    // The command keys are no commands while a number is typed.
    codes(key::f1, key::f10, nothing),
    binding(key::f11, nothing),
    binding(key::f12, nothing),
};

}  // namespace

EditOutcome edit_key(LineEditor& editor, KeyCode key) {
  for (const KeyBinding& entry : key_bindings) {
    if (key < entry.first || key > entry.last) continue;
    if (entry.ends_insert) editor.insert = false;
    return entry.action(editor, key);
  }
  return {};
}

}  // namespace vosklar
