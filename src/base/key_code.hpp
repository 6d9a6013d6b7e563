#pragma once
#include <cstdint>

namespace vosklar {

// 0 for no key, the character's code (1..255) for an ordinary key, 1000 plus the PC scan code
// for an extended key.
using KeyCode = std::int16_t;

namespace key {
inline constexpr KeyCode none = 0;
inline constexpr KeyCode ctrl_c = 3;
inline constexpr KeyCode backspace = 8;
inline constexpr KeyCode tab = 9;
inline constexpr KeyCode enter = 13;
inline constexpr KeyCode escape = 27;
// Ctrl with a letter or with one of @ [ \ ] ^ _ gives the code of that character less 64.
constexpr KeyCode ctrl(char c) { return static_cast<KeyCode>(c & 0x1F); }

inline constexpr KeyCode extended = 1000;
constexpr KeyCode scan(int code) { return static_cast<KeyCode>(extended + code); }

inline constexpr KeyCode shift_tab = scan(15);
inline constexpr KeyCode f1 = scan(59);
inline constexpr KeyCode f2 = scan(60);
inline constexpr KeyCode f3 = scan(61);
inline constexpr KeyCode f4 = scan(62);
inline constexpr KeyCode f5 = scan(63);
inline constexpr KeyCode f6 = scan(64);
inline constexpr KeyCode f7 = scan(65);
inline constexpr KeyCode f8 = scan(66);
inline constexpr KeyCode f9 = scan(67);
inline constexpr KeyCode f10 = scan(68);
inline constexpr KeyCode home = scan(71);
inline constexpr KeyCode up = scan(72);
inline constexpr KeyCode page_up = scan(73);
inline constexpr KeyCode left = scan(75);
inline constexpr KeyCode right = scan(77);
inline constexpr KeyCode end = scan(79);
inline constexpr KeyCode down = scan(80);
inline constexpr KeyCode page_down = scan(81);
inline constexpr KeyCode insert = scan(82);
inline constexpr KeyCode del = scan(83);
inline constexpr KeyCode ctrl_left = scan(115);
inline constexpr KeyCode ctrl_right = scan(116);
inline constexpr KeyCode ctrl_end = scan(117);
inline constexpr KeyCode ctrl_page_down = scan(118);
inline constexpr KeyCode ctrl_home = scan(119);
inline constexpr KeyCode ctrl_page_up = scan(132);
inline constexpr KeyCode f11 = scan(133);
inline constexpr KeyCode f12 = scan(134);
}  // namespace key

// The PC keyboard passes only these scan codes on as extended keys; every other extended key
// is taken and swallowed (read_key gives 0 for it).
constexpr bool scan_code_passes(int code) {
  return code == 3 || code == 15 || (code >= 16 && code <= 25) || (code >= 30 && code <= 38) ||
         (code >= 44 && code <= 50) || (code >= 59 && code <= 68) || (code >= 71 && code <= 73) ||
         code == 75 || code == 77 || (code >= 79 && code <= 83) || (code >= 84 && code <= 140);
}

}  // namespace vosklar
